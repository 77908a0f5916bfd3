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

// "Date:", after which the day is read when the field has no ','.
constexpr size_t kFieldNameLength = sizeof "Date:" - 1;
// The time token is "hh:mm:ss": the minutes and the seconds stand at these
// offsets, each read only when the token reaches past them.
constexpr size_t kMinuteAt = 3;
constexpr size_t kSecondAt = 6;
// Two-digit years: 00-89 are 2000-2089, 90-99 are 1990-1999.
constexpr int kCenturyPivot = 90;
// A numeric zone of two or three characters ("+9", "09", "-05") gives hours.
constexpr size_t kHourZoneShortest = 2;
constexpr size_t kHourZoneLongest = 3;
// The month number of a token that names no month.
constexpr int kNoMonth = 13;

// The parts of a Date field as written, the zone as signed hhmm.
struct MailDate {
    int day = 0;
    int month = kNoMonth;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int zone = 0;
};

int YearOf(const char* text) {
    int year = DecimalAt(text);
    if (year < kCenturyPivot) return year + 2000;
    if (year < 100) return year + 1900;
    return year;
}

// Month number 1 to 12 of the token [month, end); kNoMonth when it names
// no month.
int MonthNumber(const char* month, const char* end) {
    for (int i = 0; i < 12; ++i)
        if (EqualNoCase(month, static_cast<size_t>(end - month), kMonths[i])) return i + 1;
    return kNoMonth;
}

// hh:mm:ss from the time token [text, end); a part past the token's end
// counts as 0, so that a time without seconds ("10:00 +0900") does not read
// the zone as its seconds.
void ReadTime(const char* text, const char* end, MailDate& date) {
    size_t room = static_cast<size_t>(end - text);
    date.hour = room > 0 ? DecimalAt(text) : 0;
    date.minute = room > kMinuteAt ? DecimalAt(text + kMinuteAt) : 0;
    date.second = room > kSecondAt ? DecimalAt(text + kSecondAt) : 0;
}

// The zone at `text` (up to the field's end): a number (hhmm, or hh when
// written with two or three characters) or a name from the table; 0 for
// anything else.
int ZoneAt(const char* text, const char* end) {
    bool sign = (*text == '+' || *text == '-') && text[1] >= '0' && text[1] <= '9';
    if (sign || (*text >= '0' && *text <= '9')) {
        int zone = DecimalAt(text);
        size_t rest = static_cast<size_t>(end - text);
        if (rest >= kHourZoneShortest && rest <= kHourZoneLongest) zone *= 100;
        return zone;
    }
    const char* name = *text == '-' ? text + 1 : text;
    size_t nameLength = static_cast<size_t>(end - name);
    for (const ZoneName& z : kZones)
        if (EqualNoCase(name, nameLength, z.name)) return z.offset;
    return 0;
}

// Reads the field's day, month, year, time and zone; false when a token
// the rewriting needs is missing (no month, no year or nothing after it).
bool ReadMailDate(const char* field, const char* end, MailDate& date) {
    // Day: after the first ',' or else after "Date:".
    const char* comma = FindChar(field, ',');
    const char* p = SkipSpaces(comma ? comma + 1 : field + kFieldNameLength);
    date.day = DecimalAt(p);

    // Month: the token between the next space and the space after it.
    const char* space = std::strchr(p, ' ');
    if (space == nullptr) return false;
    const char* month = SkipSpaces(space);
    const char* monthEnd = std::strchr(month, ' ');
    if (monthEnd == nullptr) return false;
    date.month = MonthNumber(month, monthEnd);

    // Year: must be followed by a space.
    const char* yearText = SkipSpaces(monthEnd);
    date.year = YearOf(yearText);
    const char* yearEnd = std::strchr(yearText, ' ');
    if (yearEnd == nullptr) return false;

    const char* timeText = SkipSpaces(yearEnd);
    const char* timeEnd = std::strchr(timeText, ' ');
    ReadTime(timeText, timeEnd ? timeEnd : end, date);
    date.zone = ZoneAt(timeEnd ? SkipSpaces(timeEnd) : end, end);
    return true;
}

// Carries a shift of whole days into the date.  A real date goes through
// the calendar into the neighbouring months and years.  A day outside its
// month, or a month token that named no month (without a length), takes
// one step as the hour gives it: a day 0 becomes the last of the previous
// month, a day past the month's length the first of the next.
void CarryDays(MailDate& d, int64_t dayShift) {
    if (dayShift == 0) return;
    if (d.month <= 12 && d.day >= 1 && d.day <= DaysIn(d.month, d.year)) {
        CivilFromDays(DaysFromCivil(d.year, d.month, d.day) + dayShift, d.year, d.month, d.day);
        return;
    }
    d.day += static_cast<int>(dayShift);
    if (d.month > 12 || (d.day != 0 && d.day <= 28)) return;
    if (d.day == 0) {
        if (--d.month == 0) {
            d.month = 12;
            --d.year;
        }
        d.day = DaysIn(d.month, d.year);
    } else if (d.day > DaysIn(d.month, d.year)) {
        d.day = 1;
        if (++d.month == 13) {
            d.month = 1;
            ++d.year;
        }
    }
}

// The date in local time: the whole shift, minutes carried into the hour
// and hours into the day.  A shift of whole hours leaves the minutes (and
// the seconds, always) as the field wrote them.
void ToLocalTime(MailDate& d) {
    int64_t shift = LocalShiftMinutes(d.year, d.month, d.day, d.hour, d.minute, d.second, d.zone);
    int64_t hours = int64_t{d.hour} + FloorDiv(shift, 60);
    if (FloorMod(shift, 60) != 0) {
        int64_t minutes = int64_t{d.minute} + FloorMod(shift, 60);
        hours += FloorDiv(minutes, 60);
        d.minute = static_cast<int>(FloorMod(minutes, 60));
    }
    d.hour = static_cast<int>(FloorMod(hours, 24));
    CarryDays(d, FloorDiv(hours, 24));
}

}  // namespace

bool ConvertDateField(char* field, size_t size) {
    if (field == nullptr) return false;
    size_t length = std::strlen(field);
    if (length < kFieldNameLength) return false;
    MailDate date;
    if (!ReadMailDate(field, field + length, date)) return false;
    ToLocalTime(date);
    char out[96];
    int n = std::snprintf(out, sizeof out, "Date: %d/%02d/%02d %02d:%02d:%02d", date.year, date.month,
                          date.day, date.hour, date.minute, date.second);
    if (n < 0 || static_cast<size_t>(n) >= size) return false;
    std::memcpy(field, out, static_cast<size_t>(n) + 1);
    return true;
}

}  // namespace pelko
