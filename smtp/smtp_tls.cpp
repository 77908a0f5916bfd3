#include "smtp/smtp_tls.h"

#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "net/socket_state.h"
#include "smtp/smtp_dialogue.h"

namespace pelko {

namespace {

// A failed handshake is reported as a failed connection, with its reason.
void HandshakeError(PSocket& connection, char* error) {
    char text[160];
    std::snprintf(text, sizeof text, "Cant connect Server %s", connection.GetResp());
    SetErrorText(error, text);
}

}  // namespace

bool SmtpStartTls(PSocket& connection, const char* host, bool offered, char* reply, char* error) {
    if (!offered) {
        SetErrorText(error, "STARTTLS not offered by the server");
        connection.Close();
        return false;
    }
    connection.WriteString("STARTTLS\r\n", 10);
    if (ExpectReply(connection, reply, 220) != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "STARTTLS refused: %s", reply);
        SetErrorText(error, text);
        connection.Close();
        return false;
    }
    // StartTls drops whatever came with or after the 220 unread.
    if (connection.StartTls(host) != net::kTransportOk) {
        HandshakeError(connection, error);
        return false;
    }
    return true;
}

bool SmtpImplicitTls(PSocket& connection, const char* host, char* error) {
    if (connection.StartTls(host) == net::kTransportOk) return true;
    HandshakeError(connection, error);
    return false;
}

}  // namespace pelko
