// One time-out for a whole reply.  A single ReadString is bounded by the
// object's time-out, but a reply of many lines read one ReadString at a
// time would give a peer that sends a line now and then a fresh time-out
// for every line: a reply of 1000 lines at one line per half second holds
// the caller for minutes against a time-out of seconds.  A ReplyDeadline
// starts when the reply is awaited and gives each line only what is left.
#ifndef PELKO_NET_REPLY_DEADLINE_H
#define PELKO_NET_REPLY_DEADLINE_H

#include <cstdint>

class PSocket;

namespace pelko::net {

class ReplyDeadline {
public:
    // The reply must be complete within the object's time-out from now.
    explicit ReplyDeadline(PSocket& socket);
    // ReadString bounded by what is left of the reply's time-out: a line
    // already received is still handed out when the time is up, else -2
    // (the object's abort state is then 1, as after any time-out).
    int ReadLine(char* output, int maxLength);

private:
    // Whether a whole line waits in the socket's receive buffer.
    bool HasBufferedLine() const;

    PSocket& socket_;
    uint64_t end_;
};

}  // namespace pelko::net

#endif
