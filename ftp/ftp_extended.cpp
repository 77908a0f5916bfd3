// FTP data connections on an IPv6 control connection.  PASV and PORT carry
// four address bytes only, so over IPv6 the client uses their extended forms:
// EPSV for passive transfers and EPRT for active ones.  The safety rules are
// those of PASV and PORT: a passive data connection goes to the control
// connection's peer (EPSV names only a port), and an active one is accepted
// only from the server's address (AcceptDataConnection).
#include <cstdio>
#include <cstring>

#include "ftp/ftp_text.h"
#include "net/socket_internals.h"
#include "net/socket_state.h"

namespace platform = pelko::platform;
using platform::kInvalidSocket;

namespace {

// Appended to the server's refusal of EPSV in GetResp() and the log.
constexpr char kEpsvRefused[] = "Passive mode over IPv6 needs EPSV, which the server refused";

void AppendLine(char (&response)[1024], const char* text) {
    const void* end = std::memchr(response, '\0', sizeof response);
    size_t have = end ? static_cast<size_t>(static_cast<const char*>(end) - response) : sizeof response - 1;
    if (have + std::strlen(text) + 3 > sizeof response) return;  // it would not fit whole
    std::snprintf(response + have, sizeof response - have, "%s\r\n", text);
}

}  // namespace

unsigned PSocketInternals::ExtendedPassiveSocket(PSocket& s) {
    s.WriteString("EPSV\r\n", 6);
    s.WriteLog("EPSV\r\n");
    int result = s.ReadDisplayLine();
    if (result != 2) {
        // A refusal (not a lost connection) gets its reason said: PASV cannot
        // name an IPv6 address, so there is nothing to fall back to.
        if (result >= 3) {
            AppendLine(s.response, kEpsvRefused);
            s.WriteLog(kEpsvRefused);
        }
        return kInvalidSocket;
    }
    int port = pelko::ftp::ExtendedPassivePort(s.response);
    if (port < 0) {
        s.WriteLog("EPSV reply without a port");
        return kInvalidSocket;
    }
    platform::NetAddress target;
    if (platform::PeerAddressOf(s.socketHandle, &target) != 0) return kInvalidSocket;
    target.port = platform::NetworkPort(port);
    return ConnectDataSocket(s, target);
}

unsigned PSocketInternals::ConnectDataSocket(PSocket& s, const platform::NetAddress& target) {
    unsigned data = platform::OpenTcpSocketOf(target.family);
    if (data == kInvalidSocket) return data;
    // A blocking connect under the time-out timer, whose message cancels it.
    bool timed = s.StartTimeoutTimer();
    int rc = timed ? platform::ConnectTo(data, target) : -1;
    if (timed) s.StopTimeoutTimer();
    if (rc == 0 && s.abortState == pelko::net::kAbortNone && platform::SetNonBlocking(data, true) == 0) return data;
    s.DoClose(data);
    return kInvalidSocket;
}

unsigned PSocketInternals::ExtendedListenSocket(PSocket& s) {
    // Listen on the control connection's own address, on a port of the
    // system's choice, and announce both.
    platform::NetAddress local;
    if (platform::LocalAddressOf(s.socketHandle, &local) != 0) return kInvalidSocket;
    local.port = 0;
    unsigned listener = platform::OpenTcpSocketOf(local.family);
    if (listener == kInvalidSocket) return listener;
    platform::NetAddress bound;
    if (platform::BindTo(listener, local) != 0 || platform::LocalAddressOf(listener, &bound) != 0 ||
        platform::Listen(listener, 1) != 0) {
        s.DoClose(listener);
        return kInvalidSocket;
    }
    char line[128];
    pelko::ftp::FormatEprtCommand(bound, line, sizeof line);
    int result = s.Command(line, "");
    if (result == 2) return listener;
    s.ftpReplyCode = result;
    s.DoClose(listener);
    return kInvalidSocket;
}
