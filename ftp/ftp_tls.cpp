// FTP over TLS (RFC 4217): securing the control connection before the
// log-in, and protecting each data connection with a session that resumes
// the control connection's (servers refuse data connections that do not).
#include <cstdio>

#include "ftp/session_state.h"
#include "net/socket_state.h"
#include "net/tls_session.h"
#include "pelko.h"
#include "platform/clock.h"
#include "platform/socket_api.h"

namespace net = pelko::net;
namespace platform = pelko::platform;

int PSocket::FtpSecure(int implicitTls) {
    if (connected == 0 || socketHandle == platform::kInvalidSocket) return -1;
    replyDepth = 0;
    // Every refusal closes the connection: a caller that logs in anyway
    // must not send its password in the clear, nor move files unprotected.
    auto refuse = [this] {
        Close();
        return 1;
    };
    if (implicitTls) {
        int rc = StartTls(nullptr);
        if (rc != net::kTransportOk) {
            WriteLog(response);
            return rc;
        }
        if (ReadDisplayLine() != 2) return refuse();
    } else {
        if (ReadDisplayLine() != 2) return refuse();
        // Nothing but AUTH TLS is sent in the clear.
        if (Command("AUTH TLS", "") != 2) return refuse();
        int rc = StartTls(nullptr);
        if (rc != net::kTransportOk) {
            WriteLog(response);
            return rc;
        }
    }
    pelko::ftp::MarkGreetingRead(this);
    if (Command("PBSZ 0", "") != 2 || Command("PROT P", "") != 2) return refuse();
    pelko::ftp::MarkSecured(this, implicitTls ? 2 : 1);
    return 0;
}

// Ends a protected upload cleanly: the close notification tells the server
// that the file is complete, and what the server sent meanwhile (session
// tickets) is read and dropped until it closes, within the time-out.  A
// socket closed with unread bytes would end with a reset, which the server
// takes for a broken transfer and which discards the data still on its way.
void PSocket::FinishProtectedUpload(unsigned dataSocket) {
    if (!net::HasTls(dataSocket)) return;
    net::SendTlsCloseNotify(dataSocket);
    platform::Shutdown(dataSocket, platform::kShutdownSend);
    const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    char drain[4096];
    for (;;) {
        long n = net::TransportRecv(dataSocket, drain, sizeof drain);
        if (n > 0) continue;
        uint64_t now = platform::MonotonicMs();
        if (n == 0 || platform::LastSocketError() != platform::kErrWouldBlock || now >= deadline ||
            WaitDataSocket(dataSocket, 0, static_cast<int>(deadline - now)) != 1)
            return;
    }
}

// 1 when the data connection is ready (protected when PROT P is in force),
// 0 when its handshake failed or timed out (the reason is logged).
int PSocket::SecureDataConnection(unsigned dataSocket) {
    if (!pelko::ftp::DataProtected(this)) return 1;
    char why[160];
    if (!net::BeginTls(dataSocket, host, socketHandle, why, sizeof why)) {
        WriteLog(why);
        return 0;
    }
    const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        net::TlsStep step = net::ContinueTls(dataSocket, why, sizeof why);
        if (step == net::TlsStep::Done) return 1;
        if (step == net::TlsStep::Failed) break;
        uint64_t now = platform::MonotonicMs();
        if (now >= deadline) {
            std::snprintf(why, sizeof why, "TLS handshake time out");
            break;
        }
        if (WaitDataSocket(dataSocket, step == net::TlsStep::WantWrite, static_cast<int>(deadline - now)) < 0) {
            std::snprintf(why, sizeof why, "TLS handshake time out");
            break;
        }
    }
    WriteLog(why);
    return 0;
}
