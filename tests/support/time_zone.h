// A fixed time zone for the tests that print local time: the zone holds
// while the object lives, and TZ (set or unset) comes back when it goes, so
// that no test leaks its zone into the next one.
#ifndef PELKO_TESTS_TIME_ZONE_H
#define PELKO_TESTS_TIME_ZONE_H

#include <string>

namespace pelko::test {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool hadZone_ = false;
    std::string savedZone_;
};

}  // namespace pelko::test

#endif
