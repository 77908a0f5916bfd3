// Local time, the time zone, the tick count, the thread id and sleeping from
// the system: GetLocalTime, GetTimeZoneInformation, GetTickCount,
// GetCurrentThreadId, Sleep.
#include "platform/clock.h"

#include <windows.h>

namespace pelko::platform {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 116444736000000000LL;

LocalTime FromSystemTime(const SYSTEMTIME& t, long gmtOffset, bool daylight) {
    LocalTime lt;
    lt.year = t.wYear;
    lt.month = t.wMonth;
    lt.day = t.wDay;
    lt.hour = t.wHour;
    lt.minute = t.wMinute;
    lt.second = t.wSecond;
    lt.millisecond = t.wMilliseconds;
    lt.weekday = t.wDayOfWeek;
    lt.gmtOffset = gmtOffset;
    lt.daylight = daylight;
    return lt;
}

// The offset east of UTC in seconds of a local moment: UTC = local + bias.
long OffsetOf(const TIME_ZONE_INFORMATION& zone, bool daylight) {
    long bias = zone.Bias + (daylight ? zone.DaylightBias : zone.StandardBias);
    return -bias * 60;
}

}  // namespace

LocalTime GetLocalTime() {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    TIME_ZONE_INFORMATION zone;
    bool daylight = GetTimeZoneInformation(&zone) == TIME_ZONE_ID_DAYLIGHT;
    return FromSystemTime(t, OffsetOf(zone, daylight), daylight);
}

long LocalOffsetAt(int64_t utcSeconds) {
    TIME_ZONE_INFORMATION zone;
    bool daylightNow = GetTimeZoneInformation(&zone) == TIME_ZONE_ID_DAYLIGHT;
    // FILETIME counts from 1601; beyond the year 9999 no zone rule applies.
    constexpr int64_t kFirst = -kEpochDifference / 10000000LL, kLast = 253402300799LL;
    if (utcSeconds < kFirst || utcSeconds > kLast) return OffsetOf(zone, daylightNow);
    ULARGE_INTEGER ticks;
    ticks.QuadPart = static_cast<ULONGLONG>(utcSeconds * 10000000LL + kEpochDifference);
    FILETIME utc;
    utc.dwLowDateTime = ticks.LowPart;
    utc.dwHighDateTime = ticks.HighPart;
    SYSTEMTIME universal, local;
    FILETIME localFile;
    if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(&zone, &universal, &local) ||
        !SystemTimeToFileTime(&local, &localFile))
        return OffsetOf(zone, daylightNow);
    ULARGE_INTEGER l;
    l.LowPart = localFile.dwLowDateTime;
    l.HighPart = localFile.dwHighDateTime;
    return static_cast<long>((static_cast<int64_t>(l.QuadPart) - static_cast<int64_t>(ticks.QuadPart)) / 10000000LL);
}

TimeZoneInfo GetTimeZoneInfo() {
    TIME_ZONE_INFORMATION zone;
    DWORD id = GetTimeZoneInformation(&zone);
    TimeZoneInfo info;
    info.biasMinutes = zone.Bias + zone.StandardBias;
    info.hasDaylight = zone.DaylightDate.wMonth != 0 && zone.DaylightBias != 0;
    info.daylightBiasMinutes = info.hasDaylight ? zone.DaylightBias : 0;
    info.daylightNow = id == TIME_ZONE_ID_DAYLIGHT;
    return info;
}

int64_t UtcNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t;
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    return (static_cast<int64_t>(t.QuadPart) - kEpochDifference) / 10000000LL;
}

uint32_t TickCount() { return GetTickCount(); }

uint64_t MonotonicMs() { return GetTickCount64(); }

long ThreadId() { return static_cast<long>(GetCurrentThreadId()); }

void SleepMs(unsigned milliseconds) { Sleep(milliseconds); }

}  // namespace pelko::platform
