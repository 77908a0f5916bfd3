// The low-speed limit of data transfers.  A data transfer may rightly take
// much longer than the time-out (a large file), so its waits cannot share
// one deadline; but a peer that sends a byte now and then would otherwise
// hold the caller for ever, every single wait well within the time-out.
// The transfer is therefore split into periods of one time-out each, and
// ends when a period passes with fewer than kLowSpeedBytes moved.
#ifndef PELKO_NET_LOW_SPEED_H
#define PELKO_NET_LOW_SPEED_H

#include <cstdint>

namespace pelko::net {

// The least a data transfer must move in each time-out period: 1 KiB, so a
// transfer ends below 1 KiB per time-out (341 bytes a second at a time-out
// of 3 s, 8.5 bytes a second at 120 s); any real link moves far more.
constexpr int64_t kLowSpeedBytes = 1024;

class LowSpeedLimit {
public:
    // The first period starts now.
    explicit LowSpeedLimit(int periodMs);
    // Bytes moved since the last call.
    void Count(int64_t bytes) { moved_ += bytes; }
    // How long the next wait for data may last: to the end of the current
    // period while it is short of the minimum (a wait that then expires
    // ends the transfer), else a whole period.  0, with TooSlow() true, once
    // a period has ended short of the minimum.
    int NextWaitMs();
    bool TooSlow() const { return slow_; }

private:
    uint64_t start_;
    uint64_t period_;
    int64_t moved_ = 0;
    bool slow_ = false;
};

}  // namespace pelko::net

#endif
