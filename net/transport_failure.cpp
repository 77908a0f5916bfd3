#include "net/transport_failure.h"

#include "net/socket_state.h"
#include "platform/socket_api.h"

namespace pelko::net {

Failure NoReplyFailure(int transportResult) {
    // A reset or abort is the peer ending the dialogue as much as a close.
    if (transportResult == kTransportPeerClosed || transportResult == platform::kErrConnectionReset ||
        transportResult == platform::kErrConnectionAborted || transportResult == platform::kErrShutdown)
        return {FailureKind::PeerClosed, transportResult};
    return {FailureKind::TimedOut, transportResult};
}

}  // namespace pelko::net
