#include "platform/clock.h"

#include <errno.h>
#include <sys/syscall.h>
#include <initializer_list>
#include <mutex>
#include <time.h>
#include <unistd.h>

namespace pelko::platform {

namespace {
LocalTime Convert(const struct tm& t, int millisecond) {
    LocalTime lt;
    lt.year = t.tm_year + 1900;
    lt.month = t.tm_mon + 1;
    lt.day = t.tm_mday;
    lt.hour = t.tm_hour;
    lt.minute = t.tm_min;
    lt.second = t.tm_sec;
    lt.millisecond = millisecond;
    lt.weekday = t.tm_wday;
    lt.gmtOffset = t.tm_gmtoff;
    lt.daylight = t.tm_isdst > 0;
    return lt;
}
// Every thread of the host may ask for the local time at once.  tzset()
// replaces the C library's time-zone state (it frees and copies the zone
// name) and reads TZ: the engine's own calls take turns under this lock, so
// they never meet each other half done, whatever locking the C library does
// on its side.
std::mutex gTimeZoneLock;

}  // namespace

LocalTime GetLocalTime() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    {
        std::lock_guard<std::mutex> lock(gTimeZoneLock);
        tzset();
        localtime_r(&ts.tv_sec, &t);
    }
    return Convert(t, static_cast<int>(ts.tv_nsec / 1000000));
}

TimeZoneInfo GetTimeZoneInfo() {
    std::lock_guard<std::mutex> lock(gTimeZoneLock);
    tzset();
    TimeZoneInfo info;
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // The standard offset: take it from a moment of the current year that is
    // not in daylight saving (January or July, whichever is standard time).
    struct tm probe = t;
    long standard = t.tm_gmtoff;
    bool has = false;
    for (int month : {0, 6}) {
        probe = t;
        probe.tm_mon = month;
        probe.tm_mday = 15;
        probe.tm_isdst = -1;
        time_t when = mktime(&probe);
        struct tm at;
        localtime_r(&when, &at);
        if (at.tm_isdst > 0) has = true;
        else standard = at.tm_gmtoff;
    }
    info.biasMinutes = -standard / 60;
    info.hasDaylight = has;
    info.daylightBiasMinutes = has ? -60 : 0;
    info.daylightNow = t.tm_isdst > 0;
    return info;
}

long LocalOffsetAt(int64_t utcSeconds) {
    time_t when = static_cast<time_t>(utcSeconds);
    struct tm t;
    std::lock_guard<std::mutex> lock(gTimeZoneLock);
    tzset();
    if (static_cast<int64_t>(when) != utcSeconds || localtime_r(&when, &t) == nullptr) {
        when = time(nullptr);
        localtime_r(&when, &t);
    }
    return t.tm_gmtoff;
}

uint64_t MonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

uint32_t TickCount() { return static_cast<uint32_t>(MonotonicMs()); }

long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

void SleepMs(unsigned milliseconds) {
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // Resume after a signal; any other failure ends the sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace pelko::platform
