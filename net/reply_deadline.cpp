#include "net/reply_deadline.h"

#include "pelko.h"
#include "net/socket_state.h"
#include "platform/clock.h"

#include <cstring>

namespace pelko::net {

ReplyDeadline::ReplyDeadline(PSocket& socket)
    : socket_(socket),
      end_(platform::MonotonicMs() + static_cast<uint64_t>(socket.timeoutMs < 0 ? 0 : socket.timeoutMs)) {}

bool ReplyDeadline::HasBufferedLine() const {
    const PCStr& buffer = socket_.receiveBuffer;
    const int pending = buffer.Length - socket_.receiveOffset;
    return buffer.Buffer != nullptr && pending > 0 &&
           std::memchr(buffer.Buffer + socket_.receiveOffset, '\n', static_cast<size_t>(pending)) != nullptr;
}

int ReplyDeadline::ReadLine(char* output, int maxLength) {
    uint64_t now = platform::MonotonicMs();
    uint64_t left = end_ > now ? end_ - now : 0;
    // Once the time is up, only a line already received is handed out: a
    // peer that keeps sending must not keep the reply going past its
    // time-out, one receive per line.
    if (left == 0 && !HasBufferedLine()) {
        SetAbortState(socket_, kAbortTimedOut);
        return kTransportTimedOut;
    }
    // ReadString waits at most the object's time-out: lend it the time left
    // for this line, and give the object its own time-out back afterwards.
    const int32_t own = socket_.timeoutMs;
    socket_.timeoutMs = static_cast<int32_t>(left);
    int result = socket_.ReadString(output, maxLength);
    socket_.timeoutMs = own;
    return result;
}

}  // namespace pelko::net
