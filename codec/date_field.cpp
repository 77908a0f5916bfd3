#include "codec/date_field.h"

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

    // Local hour: zone minutes and bias minutes are dropped.
    platform::TimeZoneInfo tz = platform::GetTimeZoneInfo();
    int bias = static_cast<int>(tz.biasMinutes / 60);
    int daylight = tz.daylightNow ? static_cast<int>(tz.daylightBiasMinutes / 60) : 0;
    int h = hour - zone / 100 - daylight - bias;

    int oldDay = day;
    if (h < 0) {
        h += 24;
        --day;
    } else if (h > 23) {
        h -= 24;
        ++day;
    }
    // Day roll-over into the neighbouring month.  A month token that named no
    // month (13) has no length: its day is printed as computed.
    if (day != oldDay && (day == 0 || day > 28) && monthNumber <= 12) {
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

    char out[96];
    int n = std::snprintf(out, sizeof out, "Date: %d/%02d/%02d %02d:%02d:%02d", year, monthNumber,
                          day, h, minute, second);
    if (n < 0 || static_cast<size_t>(n) >= size) return false;
    std::memcpy(field, out, static_cast<size_t>(n) + 1);
    return true;
}

}  // namespace pelko
