// A bounded wait on a blocking socket, beyond the socket calls (used by the
// FTP data connections): a wait with a time-out that keeps the thread's messages
// dispatched, so that timers and windows work on while it waits and the
// control connection's time-out timer can end it.
#ifndef PELKO_PLATFORM_SOCKET_WAIT_H
#define PELKO_PLATFORM_SOCKET_WAIT_H

#include "platform/socket_api.h"

namespace pelko::platform {

// Waits at most `timeoutMs` until `socket` is ready as `flags` (kWaitReadable
// or kWaitWritable) ask; an error or hang-up counts as ready.  Returns 1 when
// ready, 0 when the time ran out, -1 when the wait failed or was cancelled
// (CancelBlockingCall from a window procedure).
int WaitSocketFor(SocketHandle socket, unsigned flags, int timeoutMs);

}  // namespace pelko::platform

#endif
