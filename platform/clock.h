// Local time, time zone, tick count, thread id and sleeping.
#ifndef PELKO_PLATFORM_CLOCK_H
#define PELKO_PLATFORM_CLOCK_H

#include <cstdint>
#include <ctime>

namespace pelko::platform {

struct LocalTime {
    int year;         // four digits
    int month;        // 1..12
    int day;          // 1..31
    int hour;
    int minute;
    int second;
    int millisecond;
    int weekday;      // 0 = Sunday
    long gmtOffset;   // seconds east of UTC, daylight saving included
    bool daylight;    // daylight saving time in force
};

// The current local time (TZ governs it).
LocalTime GetLocalTime();

// The zone's bias from UTC in minutes as UTC = local + bias (Tokyo: -540),
// without daylight saving; the daylight bias is -60 when the zone has a
// daylight period, else 0.
struct TimeZoneInfo {
    long biasMinutes;
    long daylightBiasMinutes;
    bool hasDaylight;
    bool daylightNow;
};
TimeZoneInfo GetTimeZoneInfo();

// The local zone's offset east of UTC in seconds in effect at the moment
// `utcSeconds` (seconds since 1970-01-01 00:00 UTC), with the daylight
// saving of that moment, not of today; the offset in effect now when the
// system cannot place the moment.
long LocalOffsetAt(int64_t utcSeconds);

// Milliseconds of a monotonic clock, wrapping as an unsigned 32-bit value.
uint32_t TickCount();
// Milliseconds of a monotonic clock, 64 bits.
uint64_t MonotonicMs();

// The kernel's id of the calling thread.
long ThreadId();

void SleepMs(unsigned milliseconds);

}  // namespace pelko::platform

#endif
