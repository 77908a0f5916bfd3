#include "support/time_zone.h"

#include <cstdlib>
#include <ctime>

namespace pelko::test {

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

}  // namespace pelko::test
