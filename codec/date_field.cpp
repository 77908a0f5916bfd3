#include "codec/date_field.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "core/text.h"
#include "platform/clock.h"

namespace pelko {

namespace {

struct ZoneName {
    const char* name;
    int offset;  // hhmm, signed
};

// Searched in this order; the first equal name wins.
constexpr ZoneName kZones[] = {
    {"UT", 0},      {"UCT", 0},     {"GMT", 0},    {"EST", -500}, {"EDT", -400},
    {"CST", -600},  {"CDT", -500},  {"MST", -700}, {"MDT", -600}, {"PST", -800},
    {"PDT", -700},  {"HST", -1000}, {"Z", 0},      {"WET", 0},    {"MET", 100},
    {"EET", 200},   {"BST", 100},   {"AST", -400}, {"ADT", -300}, {"NST", -330},
    {"NDT", -230},  {"YST", -900},  {"YDT", -800}, {"JST", 900},  {"SST", 800},
    {"NZST", 1200}, {"NZDT", 1300}, {"WST", 800},  {"WDT", 900},
};
static_assert(sizeof(kZones) / sizeof(kZones[0]) == 29, "zone table");

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The decimal value at p: an optional sign and digits, like atoi, but
// clamped so that no digit string can overflow.
int DecimalAt(const char* p) {
    int sign = 1;
    if (*p == '+' || *p == '-') {
        if (*p == '-') sign = -1;
        ++p;
    }
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value < 100000000L) value = value * 10 + (*p - '0');
        ++p;
    }
    return static_cast<int>(sign * value);
}

const char* SkipSpaces(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int month, int year) {
    if (month == 2 && IsLeap(year)) return 29;
    return kMonthDays[month - 1];
}

// Division and remainder that round toward minus infinity, so that a
// negative shift borrows from the next larger unit.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (month 1 to 12; any day, carried into the neighbouring months).
int64_t DaysFromCivil(int64_t year, int month, int64_t day) {
    year -= month <= 2;
    int64_t era = FloorDiv(year, 400);
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    int64_t era = FloorDiv(days, 146097);
    int64_t dayOfEra = days - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

// The zone's hhmm value as minutes east of UTC: -330 is -(3 h 30 min).
int64_t ZoneMinutes(int zone) {
    int64_t magnitude = zone < 0 ? -static_cast<int64_t>(zone) : zone;
    int64_t minutes = magnitude / 100 * 60 + magnitude % 100;
    return zone < 0 ? -minutes : minutes;
}

// Minutes to add to the mail's clock for local time: the local offset in
// effect at the mail's own moment, less the mail's zone.  A month that names
// no month places no moment: the offset in effect now is taken.
int64_t LocalShiftMinutes(int year, int month, int day, int hour, int minute, int second, int zone) {
    int64_t zoneMinutes = ZoneMinutes(zone);
    int64_t offsetSeconds;
    if (month >= 1 && month <= 12) {
        int64_t utc = DaysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 +
                      second - zoneMinutes * 60;
        offsetSeconds = platform::LocalOffsetAt(utc);
    } else {
        offsetSeconds = platform::GetLocalTime().gmtOffset;
    }
    // Offsets of whole minutes (every zone since the local mean times);
    // seconds of an older offset are dropped, as the seconds of the field
    // are never touched.
    return offsetSeconds / 60 - zoneMinutes;
}

}  // namespace

bool ConvertDateField(char* field, size_t size) {
    if (field == nullptr) return false;
    size_t length = std::strlen(field);
    if (length < 5) return false;
    const char* end = field + length;

    // Day: after the first ',' or else after "Date:".
    const char* comma = FindChar(field, ',');
    const char* p = SkipSpaces(comma ? comma + 1 : field + 5);
    int day = DecimalAt(p);

    // Month: the token between the next space and the space after it.
    const char* space = std::strchr(p, ' ');
    if (space == nullptr) return false;
    const char* month = SkipSpaces(space);
    const char* monthEnd = std::strchr(month, ' ');
    if (monthEnd == nullptr) return false;

    // Year: must be followed by a space.
    const char* yearText = SkipSpaces(monthEnd);
    int year = DecimalAt(yearText);
    if (year < 90) year += 2000;
    else if (year < 100) year += 1900;
    const char* yearEnd = std::strchr(yearText, ' ');
    if (yearEnd == nullptr) return false;

    // Time hh:mm:ss; an offset past the end of the time token counts as 0,
    // so that a time without seconds ("10:00 +0900") does not read the zone
    // as its seconds.
    const char* timeText = SkipSpaces(yearEnd);
    const char* timeEnd = std::strchr(timeText, ' ');
    size_t timeRoom = static_cast<size_t>((timeEnd ? timeEnd : end) - timeText);
    int hour = timeRoom > 0 ? DecimalAt(timeText) : 0;
    int minute = timeRoom > 3 ? DecimalAt(timeText + 3) : 0;
    int second = timeRoom > 6 ? DecimalAt(timeText + 6) : 0;

    // Zone: a number (hhmm, or hh when written with two or three
    // characters) or a name from the table.
    const char* zoneText = timeEnd ? SkipSpaces(timeEnd) : end;
    int zone = 0;
    bool sign = (*zoneText == '+' || *zoneText == '-') && zoneText[1] >= '0' && zoneText[1] <= '9';
    if (sign || (*zoneText >= '0' && *zoneText <= '9')) {
        zone = DecimalAt(zoneText);
        size_t rest = static_cast<size_t>(end - zoneText);
        if (rest == 2 || rest == 3) zone *= 100;
    } else {
        const char* name = zoneText;
        if (*name == '-') ++name;
        size_t nameLength = static_cast<size_t>(end - name);
        for (const ZoneName& z : kZones) {
            if (EqualNoCase(name, nameLength, z.name)) {
                zone = z.offset;
                break;
            }
        }
    }

    // Month number; 13 when the token names no month.
    int monthNumber = 13;
    for (int i = 0; i < 12; ++i) {
        if (EqualNoCase(month, static_cast<size_t>(monthEnd - month), kMonths[i])) {
            monthNumber = i + 1;
            break;
        }
    }

    // Local time: the whole shift, minutes carried into the hour and hours
    // into the day.  A shift of whole hours leaves the minutes (and the
    // seconds, always) as the field wrote them.
    int64_t shift = LocalShiftMinutes(year, monthNumber, day, hour, minute, second, zone);
    int64_t hours = int64_t{hour} + FloorDiv(shift, 60);
    if (FloorMod(shift, 60) != 0) {
        int64_t minutes = int64_t{minute} + FloorMod(shift, 60);
        hours += FloorDiv(minutes, 60);
        minute = static_cast<int>(FloorMod(minutes, 60));
    }
    int h = static_cast<int>(FloorMod(hours, 24));
    int64_t dayShift = FloorDiv(hours, 24);

    if (dayShift != 0 && monthNumber <= 12 && day >= 1 && day <= DaysIn(monthNumber, year)) {
        // A real date: the calendar carries the days into the neighbouring
        // months and years.
        CivilFromDays(DaysFromCivil(year, monthNumber, day) + dayShift, year, monthNumber, day);
    } else if (dayShift != 0) {
        // A day outside its month, or a month token that named no month
        // (13, without a length): one step as the hour gives it; a day 0
        // becomes the last of the previous month, a day past the month's
        // length the first of the next.
        day += static_cast<int>(dayShift);
        if (monthNumber <= 12 && (day == 0 || day > 28)) {
            if (day == 0) {
                if (--monthNumber == 0) {
                    monthNumber = 12;
                    --year;
                }
                day = DaysIn(monthNumber, year);
            } else if (day > DaysIn(monthNumber, year)) {
                day = 1;
                if (++monthNumber == 13) {
                    monthNumber = 1;
                    ++year;
                }
            }
        }
    }

    char out[96];
    int n = std::snprintf(out, sizeof out, "Date: %d/%02d/%02d %02d:%02d:%02d", year, monthNumber,
                          day, h, minute, second);
    if (n < 0 || static_cast<size_t>(n) >= size) return false;
    std::memcpy(field, out, static_cast<size_t>(n) + 1);
    return true;
}

}  // namespace pelko
