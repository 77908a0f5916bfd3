// PSocket::StartTls: the TLS handshake on the object's open connection,
// driven by the event pump like every other wait of the object and bounded
// by its time-out.  The session itself lives in net/tls_session.cpp.
#include <cstdio>

#include "net/socket_state.h"
#include "net/tls_session.h"
#include "net/window_table.h"
#include "pelko.h"
#include "platform/event_loop.h"
#include "platform/socket_api.h"

namespace plat = pelko::platform;
namespace net = pelko::net;

int PSocket::StartTls(const char* serverName) {
    if (closing || connected == 0 || socketHandle == plat::kInvalidSocket || !HasRoutedWindow()) return net::kTransportNothingDone;
    const char* name = serverName != nullptr && *serverName != '\0' ? serverName : host;
    // Whatever came before the handshake is dropped unread: a peer (or a
    // man in the middle) could have put a forged reply right behind the one
    // that agreed to start TLS.
    receiveBuffer.Clear();
    receiveOffset = 0;
    char why[160];
    int result = net::kTransportOk;
    if (!net::BeginTls(socketHandle, name, plat::kInvalidSocket, why, sizeof why)) {
        result = net::kTransportTlsRefused;
    } else {
        plat::SetWindowTimer(eventWindow, net::kTimeoutTimerId, static_cast<unsigned>(timeoutMs));
        for (;;) {
            net::TlsStep step = net::ContinueTls(socketHandle, why, sizeof why);
            if (step == net::TlsStep::Done) break;
            if (step == net::TlsStep::Failed) {
                result = net::kTransportTlsRefused;
                break;
            }
            if (abortState != net::kAbortNone) {
                result = abortState == net::kAbortPeerClosed ? net::kTransportPeerClosed : net::kTransportTimedOut;
                std::snprintf(why, sizeof why, "%s", result == net::kTransportPeerClosed ? "TLS handshake failed: connection closed"
                                                                  : "TLS handshake time out");
                break;
            }
            plat::PumpOneMessage();
        }
        plat::KillWindowTimer(eventWindow, net::kTimeoutTimerId);
    }
    if (result == net::kTransportOk) return net::kTransportOk;
    std::snprintf(response, sizeof response, "%s", why);
    // No byte may go out in the clear after TLS was asked for.
    Close();
    return result;
}
