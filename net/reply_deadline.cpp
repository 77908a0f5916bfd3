#include "net/reply_deadline.h"

#include "pelko.h"
#include "platform/clock.h"

namespace pelko::net {

ReplyDeadline::ReplyDeadline(PSocket& socket)
    : socket_(socket),
      end_(platform::MonotonicMs() + static_cast<uint64_t>(socket.timeoutMs < 0 ? 0 : socket.timeoutMs)) {}

int ReplyDeadline::ReadLine(char* output, int maxLength) {
    uint64_t now = platform::MonotonicMs();
    uint64_t left = end_ > now ? end_ - now : 0;
    // ReadString waits at most the object's time-out: lend it the time left
    // for this line, and give the object its own time-out back afterwards.
    const int32_t own = socket_.timeoutMs;
    socket_.timeoutMs = static_cast<int32_t>(left);
    int result = socket_.ReadString(output, maxLength);
    socket_.timeoutMs = own;
    return result;
}

}  // namespace pelko::net
