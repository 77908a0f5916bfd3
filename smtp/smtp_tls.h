// TLS for the SMTP dialogue: implicit TLS at connect ("host:465:tls") and
// STARTTLS after EHLO (RFC 3207, "host:587:starttls").
#ifndef PELKO_SMTP_SMTP_TLS_H
#define PELKO_SMTP_SMTP_TLS_H

#include "core/failure.h"
#include "pelko.h"

namespace pelko {

// Sends STARTTLS when the EHLO reply offered it and runs the handshake.
// Every refusal (not offered, refused, handshake or verification failed) is
// a Tls failure and closes the connection: nothing else goes out, in the
// clear or otherwise.  Not offered and refused have their text in `error`
// (detail 0 and the reply code); a failed handshake has its transport
// result as the detail, and SetSmtpFailureText makes its text.  `reply` is
// a kReplySize buffer.
Failure SmtpStartTls(PSocket& connection, const char* host, bool offered, char* reply, char* error);
// The handshake of implicit TLS right after Connect: kNoFailure, or a Tls
// failure with the transport result as the detail.
Failure SmtpImplicitTls(PSocket& connection, const char* host);

}  // namespace pelko

#endif
