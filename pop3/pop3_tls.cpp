#include "pop3/pop3_tls.h"


#include "net/socket_state.h"

namespace pelko::pop3 {

namespace {

bool Handshake(Session& session, const char* host) {
    const int result = session.socket().StartTls(host);
    if (result == net::kTransportOk) return true;
    // StartTls has closed the connection: no QUIT, and the reason stands.
    session.SetHandshakeFailure(result);
    session.skipQuit = true;
    return false;
}

}  // namespace

bool StartImplicitTls(Session& session, const char* host) { return Handshake(session, host); }

bool StartStls(Session& session, const char* host) {
    session.Send("STLS\r\n", 6);
    session.ReadReply(kStatusLimit);
    if (!session.Positive()) {
        session.Fail("STLS refused: ", session.line(), FailureKind::Tls);
        session.socket().Close();
        session.skipQuit = true;
        return false;
    }
    // StartTls drops whatever came with or after the +OK unread.
    return Handshake(session, host);
}

}  // namespace pelko::pop3
