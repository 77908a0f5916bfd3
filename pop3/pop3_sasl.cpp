#include "pop3/pop3_sasl.h"

#include <cstring>
#include <string>

#include "core/ascii.h"
#include "core/error_text.h"
#include "net/dialogue_trace.h"
#include "net/reply_deadline.h"
#include "net/socket_state.h"
#include "sasl/sasl_client.h"

namespace pelko::pop3 {

namespace {

constexpr int kMaxCapaLines = 1000;   // lines of one CAPA reply
constexpr int kMaxChallenges = 8;     // challenges of one exchange (CRAM-MD5, LOGIN: 1-2)

// The mechanism words of the CAPA reply's "SASL" line; empty when CAPA is
// refused or names none.
std::string SaslCapability(Session& session) {
    std::string list;
    session.Send("CAPA\r\n", 6);
    session.ReadReply(kStatusLimit);
    if (!session.Positive()) return list;
    // The reply as a whole comes within the time-out.
    net::ReplyDeadline deadline(session.socket());
    for (int lines = 0; lines < kMaxCapaLines; ++lines) {
        if (session.ReadReply(kLineLimit, deadline) != net::kTransportOk) return std::string();
        const char* line = session.line();
        if (std::strcmp(line, ".") == 0) return list;
        if (PrefixNoCase(line, "SASL", 4) && (line[4] == ' ' || line[4] == '\t'))
            list = line + 5;
    }
    // Lines without end: the connection is out of step.
    session.MarkBroken();
    return std::string();
}

// `text` is the secret: an initial response after the command, or a whole
// answer to a challenge.
void SendLine(Session& session, const std::string& head, const std::string& text) {
    std::string line = head + text + "\r\n";
    net::SecretLine secret(head.size(), head.empty() || !text.empty());
    session.Send(line.data(), line.size());
    sasl::Wipe(line);
}

}  // namespace

bool LoginSasl(Session& session, const UserField& user, const char* secret) {
    const sasl::Mechanism mechanism = user.mechanism;
    const std::string name = sasl::MechanismName(mechanism);
    if (!sasl::Offers(SaslCapability(session).c_str(), mechanism)) {
        session.SetError(("POP3 AUTH " + name + " not offered by the server").c_str(), FailureKind::LoginRefused);
        return false;
    }
    sasl::Client client(mechanism, std::string(user.name, user.nameLength), secret);
    const std::string command = "AUTH " + name;
    if (client.HasInitialResponse() && command.size() + 1 + client.InitialResponseLength() + 2 <= kPop3AuthLineMax)
        SendLine(session, command + " ", client.TakeInitialResponse());
    else
        SendLine(session, command, "");
    for (int challenges = 0;; ++challenges) {
        session.ReadReply(kStatusLimit);
        const char* line = session.line();
        const bool challenge = line[0] == '+' && (line[1] == ' ' || line[1] == '\0');
        if (session.Positive() && !challenge) return true;
        if (!challenge || challenges == kMaxChallenges) {
            const std::string text =
                sasl::RefusalText("AUTH " + name + " error ", line, client.OAuthStatus(), kErrorSize - 1);
            session.SetError(text.c_str(), FailureKind::LoginRefused);
            return false;
        }
        SendLine(session, "", client.Answer(line[1] == ' ' ? line + 2 : ""));
    }
}

}  // namespace pelko::pop3
