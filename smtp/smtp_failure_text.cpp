#include "smtp/smtp_failure_text.h"

#include <cstdlib>

namespace pelko {

const char* NoReplyText(const Failure& failure) {
    // A peer that closed (or reset) the connection is no time-out: the
    // caller should know the server ended the dialogue.
    return failure.kind == FailureKind::PeerClosed ? kServerClosedText : kTimeOutText;
}

Failure RefusedBy(const char* reply) { return {FailureKind::Refused, std::strtol(reply, nullptr, 10)}; }

void SetSmtpFailureText(const Failure& failure, PSocket& connection, char* error) {
    if (failure.kind == FailureKind::Connect) ReportConnectFailure(error, failure.detail);
    // A handshake's detail is its (negative) transport result; a refused
    // STARTTLS carries the reply code and has its text already.
    else if (failure.kind == FailureKind::Tls && failure.detail < 0)
        ReportHandshakeFailure(error, connection.GetResp(), failure.detail);
}

}  // namespace pelko
