/*
 * Progress is judged only when the next wait is requested, and a verdict of too slow is final.
 */
#include "net/low_speed.h"

#include "platform/clock.h"

namespace pelko::net {

LowSpeedLimit::LowSpeedLimit(int periodMs)
    : start_(platform::MonotonicMs()), period_(static_cast<uint64_t>(periodMs < 0 ? 0 : periodMs)) {}

int LowSpeedLimit::NextWaitMs() {
    if (slow_) return 0;
    uint64_t now = platform::MonotonicMs();
    if (now - start_ >= period_) {
        if (moved_ < kLowSpeedBytes) {
            slow_ = true;
            return 0;
        }
        start_ = now;
        moved_ = 0;
    }
    // With a 3000 ms period, 500 bytes moved after 1000 ms give a 2000 ms wait.
    if (moved_ < kLowSpeedBytes) return static_cast<int>(start_ + period_ - now);
    return static_cast<int>(period_);
}

}  // namespace pelko::net
