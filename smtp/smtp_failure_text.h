// The SMTP layer's failures and the texts made from them.  A step of the
// dialogue returns a Failure; the texts that quote a server's reply are
// written where the reply is in hand, and the texts that quote none (a
// connection not made, a handshake that failed, a reply that never came)
// are made here.
#ifndef PELKO_SMTP_SMTP_FAILURE_TEXT_H
#define PELKO_SMTP_SMTP_FAILURE_TEXT_H

#include "core/failure.h"
#include "pelko.h"

namespace pelko {

constexpr const char kServerClosedText[] = "server closed the connection";
constexpr const char kTimeOutText[] = "time out";

// What stands in place of a reply that never came: kServerClosedText when
// the peer closed the connection, else kTimeOutText.
const char* NoReplyText(const Failure& failure);

// A reply other than the one awaited: Refused, with the reply's number.
Failure RefusedBy(const char* reply);

// The error text of a failure below the dialogue, into `error`: "Cant
// connect Server N" for a connection not made, "Cant connect Server REASON"
// for a TLS handshake that failed (REASON from the connection).  Any other
// failure keeps the text its step wrote.
void SetSmtpFailureText(const Failure& failure, PSocket& connection, char* error);

}  // namespace pelko

#endif
