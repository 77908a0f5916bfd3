#include "smtp/smtp_tls.h"

#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "net/socket_state.h"
#include "smtp/smtp_dialogue.h"

namespace pelko {

Failure SmtpStartTls(PSocket& connection, const char* host, bool offered, char* reply, char* error) {
    if (!offered) {
        SetErrorText(error, "STARTTLS not offered by the server");
        connection.Close();
        return {FailureKind::Tls, 0};
    }
    connection.WriteString("STARTTLS\r\n", 10);
    if (Failure failure = ExpectReply(connection, reply, 220); !failure.ok()) {
        char text[160];
        std::snprintf(text, sizeof text, "STARTTLS refused: %s", reply);
        SetErrorText(error, text);
        connection.Close();
        // A refusal is about TLS; a reply that never came keeps its kind.
        return failure.kind == FailureKind::Refused ? Failure{FailureKind::Tls, failure.detail} : failure;
    }
    // StartTls drops whatever came with or after the 220 unread.
    return SmtpImplicitTls(connection, host);
}

Failure SmtpImplicitTls(PSocket& connection, const char* host) {
    const int result = connection.StartTls(host);
    if (result == net::kTransportOk) return kNoFailure;
    return {FailureKind::Tls, result};
}

}  // namespace pelko
