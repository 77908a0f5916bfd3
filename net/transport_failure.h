// The failure that a transport result stands for, where a protocol waited
// for an answer and got none.
#ifndef PELKO_NET_TRANSPORT_FAILURE_H
#define PELKO_NET_TRANSPORT_FAILURE_H

#include "core/failure.h"

namespace pelko::net {

// PeerClosed when the peer closed, reset or aborted the connection, else
// TimedOut (the wait ended, or the object could not act); the detail is
// the result.
Failure NoReplyFailure(int transportResult);

}  // namespace pelko::net

#endif
