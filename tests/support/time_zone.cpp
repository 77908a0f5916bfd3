#include "support/time_zone.h"

#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include <gtest/gtest.h>
#endif

namespace pelko::test {

#ifdef _WIN32
// Windows takes the local zone from the system, never from TZ, so a process
// cannot change it. Under Wine the system's zone is the host's zone as the
// Wine process found it at its start: the test is run with TZ set before Wine
// starts (tests/windows/windows_tests.cmake), and fails here when it asks for
// another zone than its process has.
ScopedTimeZone::ScopedTimeZone(const char* zone) {
    const char* current = std::getenv("TZ");
    if (current == nullptr || std::string(current) != zone)
        ADD_FAILURE() << "this test needs the zone " << zone << ": on Windows it comes from the system, so run it"
                      << " with TZ=" << zone << " set before Wine starts (now TZ=" << (current ? current : "unset")
                      << ")";
}

ScopedTimeZone::~ScopedTimeZone() = default;
#else
ScopedTimeZone::ScopedTimeZone(const char* zone) {
    const char* current = std::getenv("TZ");
    hadZone_ = current != nullptr;
    if (hadZone_) savedZone_ = current;
    setenv("TZ", zone, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (hadZone_) setenv("TZ", savedZone_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}
#endif

}  // namespace pelko::test
