// Timing checks shared by the transport tests.
#ifndef PELKO_TESTS_SOCKET_TIMING_H
#define PELKO_TESTS_SOCKET_TIMING_H

#include <gtest/gtest.h>

#include <chrono>

#include "pelko.h"

namespace pelko::test {

inline long long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// Expects ReadString of an object with a time-out of one second to fail
// with -2 after that second (and before `latestMs`), leaving it aborted.
inline void ExpectReadStringTimesOut(PSocket& s, long long latestMs) {
    char line[4096];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.ReadString(line, 4095), -2);
    long long ms = ElapsedMs(start);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, latestMs);
    EXPECT_EQ(s.abortState, 1);
}

}  // namespace pelko::test

#endif
