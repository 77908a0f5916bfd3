// TLS for the SMTP dialogue: implicit TLS at connect ("host:465:tls") and
// STARTTLS after EHLO (RFC 3207, "host:587:starttls").
#ifndef PELKO_SMTP_SMTP_TLS_H
#define PELKO_SMTP_SMTP_TLS_H

#include "pelko.h"

namespace pelko {

// Sends STARTTLS when the EHLO reply offered it and runs the handshake.
// Every refusal (not offered, refused, handshake or verification failed) is
// false with the reason in `error`, and closes the connection: nothing else
// goes out, in the clear or otherwise.  `reply` is a kReplySize buffer.
bool SmtpStartTls(PSocket& connection, const char* host, bool offered, char* reply, char* error);

// The handshake of implicit TLS right after Connect; false with the reason in
// `error` (as a connection failure) when it fails.
bool SmtpImplicitTls(PSocket& connection, const char* host, char* error);

}  // namespace pelko

#endif
