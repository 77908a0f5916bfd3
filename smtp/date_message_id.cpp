#include "smtp/date_message_id.h"

#include <cstdio>
#include <cstring>

namespace pelko {

void FormatDateLine(const platform::LocalTime& now, char* out, size_t size) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    long offset = now.gmtOffset;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    // The zone keeps its minutes (+0530, -0330): a zone that is not a whole
    // number of hours away from UTC would otherwise get a wrong offset.
    long hours = offset / 3600, minutes = (offset % 3600) / 60;
    std::snprintf(out, size, "Date: %s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld\r\n",
                  kDays[(now.weekday % 7 + 7) % 7], now.day, kMonths[(now.month + 11) % 12],
                  now.year, now.hour, now.minute, now.second, sign, hours % 100, minutes);
}


void FormatMessageId(const char* addressPart, const platform::LocalTime& now, char* line,
                     size_t lineSize, char* idText, size_t size) {
    const char* start = addressPart;
    if (const char* open = std::strchr(addressPart, '<')) start = open + 1;
    std::snprintf(idText, size, "%s", start);
    if (char* close = std::strchr(idText, '>')) *close = 0;
    if (char* at = std::strchr(idText, '@')) *at = '-';
    std::snprintf(line, lineSize, "Message-ID: <%d%02d%02d.%02d%02d%02d%04d.mirol@%s>\r\n", now.year,
                  now.month, now.day, now.hour, now.minute, now.second, now.millisecond, idText);
}

}  // namespace pelko
