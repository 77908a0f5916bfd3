// TLS for the POP3 dialogue: implicit TLS at connect ("host:995:tls") and
// STLS after the greeting (RFC 2595, "host:110:starttls").
#ifndef PELKO_POP3_POP3_TLS_H
#define PELKO_POP3_POP3_TLS_H

#include "pop3/pop3_session.h"

namespace pelko::pop3 {

// The handshake right after Connect; false with the error text set (as a
// connection failure, with the reason).
bool StartImplicitTls(Session& session, const char* host);
// STLS and the handshake, before any login; false with the error text set
// when the server refuses STLS or the handshake fails.  Either way nothing
// more is sent: the connection is closed.
bool StartStls(Session& session, const char* host);

}  // namespace pelko::pop3

#endif
