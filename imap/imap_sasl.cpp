/*
 * Runs one SASL log-in over an open session: it checks that the server offers the mechanism, sends
 * AUTHENTICATE and answers the challenges through a continuation handler. The handler uses local
 * state by reference, so it is valid only while Authenticate runs.
 */
#include "imap/imap_sasl.h"

#include "sasl/sasl_client.h"

namespace pelko::imap {

namespace {

// Challenges of one exchange: CRAM-MD5 and LOGIN need one or two, the
// bearer mechanisms one error challenge.
constexpr int kMaxChallenges = 8;

}  // namespace

bool Authenticate(Session& session, sasl::Mechanism mechanism, const std::string& user, const char* secret) {
    const std::string name = sasl::MechanismName(mechanism);
    if (!sasl::Offers(session.AuthMechanisms().c_str(), mechanism)) {
        session.SetError(("IMAP AUTHENTICATE " + name + " not offered by the server").c_str(),
                         FailureKind::LoginRefused);
        return false;
    }
    sasl::Client client(mechanism, user, secret);
    std::vector<Session::Part> command{{"AUTHENTICATE " + name}};
    // SASL-IR: the initial response on the command line ("=" for an empty one).
    if (client.HasInitialResponse() && session.Has("SASL-IR")) {
        const std::string& initial = client.TakeInitialResponse();
        command[0].text += ' ';
        command.push_back({initial.empty() ? std::string("=") : initial, false, true});
    }
    int challenges = 0;
    Handlers handlers;
    handlers.continuation = [&](const Response& r, std::string& answer) {
        if (++challenges > kMaxChallenges) return false;
        // Drops the leading "+ ", so "+ abc" gives "abc"; a bare "+" is an empty challenge.
        std::string text = r.text.size() > 2 ? r.text.substr(2) : std::string();
        answer = client.Answer(text.c_str());
        return true;
    };
    Outcome outcome = session.Run(command, &handlers);
    // The parts may hold the initial response with the secret in it, so they are wiped before the
    // outcome is looked at, whether the log-in worked or not.
    for (Session::Part& part : command) sasl::Wipe(part.text);
    if (outcome == Outcome::Ok) return true;
    // Only a NO is reported here as a refused log-in; other failures return false without an error
    // text from this function.
    if (outcome == Outcome::No) {
        std::string text = sasl::RefusalText("IMAP AUTHENTICATE " + name + " error ",
                                             session.last().HumanText().c_str(), client.OAuthStatus(), kErrorSize - 1);
        session.SetError(text.c_str(), FailureKind::LoginRefused);
    }
    return false;
}

}  // namespace pelko::imap
