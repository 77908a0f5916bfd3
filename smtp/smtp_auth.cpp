// SMTP AUTH over an open connection: the command syntax, reply codes and
// error texts of SMTP around the SASL layer's steps.
#include "smtp/smtp_auth.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "core/error_text.h"
#include "net/dialogue_trace.h"
#include "net/transport_failure.h"
#include "sasl/sasl_client.h"
#include "sasl/sasl_mechanism.h"
#include "smtp/smtp_dialogue.h"

namespace pelko {

namespace {

using sasl::Mechanism;

constexpr int kReplyKept = 60;          // characters of a reply quoted in an error text
constexpr int kMaxBearerChallenges = 3;  // the empty challenge, the error status, one spare

// Sends `prefix`, `text` and CR LF in one write; the line is wiped after.
// `text` is the secret: an initial response after the command, or a whole
// answer to a challenge.
void SendLine(PSocket& connection, const char* prefix, const std::string& text) {
    std::string line(prefix);
    line += text;
    line += "\r\n";
    net::SecretLine secret(std::strlen(prefix), *prefix == '\0' || !text.empty());
    connection.WriteString(line.data(), static_cast<int>(line.size()));
    sasl::Wipe(line);
}

// A refused log-in, or the reply that never came, with its text in `error`
// (and the OAuth error status the server sent, when there is one).
Failure Fail(char* error, const char* prefix, const char* reply, const Failure& failure,
             const std::string& status = std::string()) {
    SetErrorText(error, sasl::RefusalText(prefix, reply, status, kErrorTextMax, kReplyKept).c_str());
    if (failure.kind == FailureKind::Refused) return {FailureKind::LoginRefused, failure.detail};
    return failure;
}

// One step of a log-in: `prefix` and `secret` sent as one line (as
// SendLine), then a reply with `code` awaited in `reply`; a refusal or a
// reply that never came is reported after `errorPrefix`.
Failure Step(PSocket& connection, const char* prefix, const std::string& secret, int code, char* reply, char* error,
             const char* errorPrefix) {
    SendLine(connection, prefix, secret);
    if (Failure f = ExpectReply(connection, reply, code); !f.ok()) return Fail(error, errorPrefix, reply, f);
    return kNoFailure;
}

// The failure of a line read whole (no reply code awaited): Refused by the
// line, or the transport's failure when none came.
Failure LineFailure(const char* line, int result) {
    return line[0] != 0 ? RefusedBy(line) : net::NoReplyFailure(result);
}

Failure AuthLogin(PSocket& connection, sasl::Client& client, char* error) {
    char reply[kReplySize];
    const char* kError = "AUTH LOGIN error ";
    if (Failure f = Step(connection, "AUTH LOGIN", "", 334, reply, error, kError); !f.ok()) return f;
    // The user name's answer, then the password's.
    if (Failure f = Step(connection, "", client.Answer(""), 334, reply, error, kError); !f.ok()) return f;
    return Step(connection, "", client.Answer(""), 235, reply, error, kError);
}

Failure AuthPlain(PSocket& connection, sasl::Client& client, char* error) {
    char reply[kReplySize];
    const char* kError = "AUTH PLAIN error ";
    const bool fits = client.InitialResponseLength() + 11 <= kSmtpAuthLineMax;
    SendLine(connection, fits ? "AUTH PLAIN " : "AUTH PLAIN", fits ? client.TakeInitialResponse() : "");
    Failure f = ExpectReply(connection, reply, 235);
    if (f.ok()) return kNoFailure;
    // A server that wants the credentials after a "334" challenge.
    if (std::strncmp(reply, "334", 3) != 0) return Fail(error, kError, reply, f);
    return Step(connection, "", client.Answer(""), 235, reply, error, kError);
}

Failure AuthCramMd5(PSocket& connection, sasl::Client& client, char* error) {
    char line[kReplySize];
    const char* kError = "AUTH CRAM-MD5 error ";
    SendLine(connection, "AUTH CRAM-MD5", "");
    line[0] = 0;
    int result = connection.ReadString(line, kReplySize - 1);
    if (std::strncmp(line, "334", 3) != 0) return Fail(error, kError, line, LineFailure(line, result));
    const char* challenge = line + 4;
    if (std::strlen(line) < 5) {
        // The challenge on a line of its own after a bare "334".
        line[0] = 0;
        connection.ReadString(line, kReplySize - 1);
        challenge = line;
    }
    while (*challenge == ' ') ++challenge;
    SendLine(connection, "", client.Answer(challenge));
    line[0] = 0;
    result = connection.ReadString(line, kReplySize - 1);
    if (std::strncmp(line, "235", 3) != 0) return Fail(error, kError, line, LineFailure(line, result));
    return kNoFailure;
}

// XOAUTH2 and OAUTHBEARER: the initial response on the AUTH line when it
// fits, else after the empty challenge; a later challenge is the server's
// error status, answered as the mechanism asks, and reported with the
// final reply.
Failure AuthBearer(PSocket& connection, sasl::Client& client, char* error) {
    const Mechanism mechanism = client.mechanism();
    const std::string name = sasl::MechanismName(mechanism);
    const std::string prefix = "AUTH " + name + " error ";
    const std::string command = "AUTH " + name;
    if (command.size() + 1 + client.InitialResponseLength() <= kSmtpAuthLineMax)
        SendLine(connection, (command + " ").c_str(), client.TakeInitialResponse());
    else
        SendLine(connection, command.c_str(), "");
    char line[kReplySize];
    for (int challenges = 0;; ++challenges) {
        line[0] = 0;
        int result = connection.ReadString(line, kReplySize - 1);
        if (std::strncmp(line, "235", 3) == 0) return kNoFailure;
        if (std::strncmp(line, "334", 3) != 0 || challenges == kMaxBearerChallenges) {
            Failure failure = LineFailure(line, result);
            if (line[0] == 0) std::snprintf(line, sizeof line, "%s", NoReplyText(failure));
            return Fail(error, prefix.c_str(), line, failure, client.OAuthStatus());
        }
        const char* challenge = line + 3;
        while (*challenge == ' ') ++challenge;
        SendLine(connection, "", client.Answer(challenge));
    }
}

}  // namespace

Failure SmtpAuthenticate(PSocket& connection, const char* authentication,
                         const SmtpCapabilities& capabilities, char* error) {
    // Split without a copy of the whole text: no buffer but `password`
    // holds the secret, and it is wiped.
    const char* colon = std::strchr(authentication, ':');
    std::string user = colon != nullptr ? std::string(authentication, colon) : std::string(authentication);
    std::string password = colon != nullptr ? colon + 1 : "", word;
    size_t tab = password.find('\t');
    if (tab != std::string::npos) {
        word = password.substr(tab + 1);
        password.resize(tab);
    }
    Mechanism mechanism = word.empty() ? Mechanism::Login : sasl::ParseMechanism(word.c_str());
    if (mechanism == Mechanism::Unknown) mechanism = Mechanism::Plain;
    // A bearer token goes only to a server that takes it; an EHLO reply
    // without any AUTH line says nothing either way.
    if (sasl::IsBearer(mechanism) && !capabilities.auth.empty() &&
        !sasl::Offers(capabilities.auth.c_str(), mechanism)) {
        sasl::Wipe(password);
        std::string text = std::string("SMTP AUTH ") + sasl::MechanismName(mechanism) + " not offered by the server";
        SetErrorText(error, text.c_str());
        return {FailureKind::LoginRefused, 0};
    }
    sasl::Client client(mechanism, user, password);
    sasl::Wipe(password);
    switch (mechanism) {
    case Mechanism::Login: return AuthLogin(connection, client, error);
    case Mechanism::CramMd5: return AuthCramMd5(connection, client, error);
    case Mechanism::XOAuth2:
    case Mechanism::OAuthBearer: return AuthBearer(connection, client, error);
    default: return AuthPlain(connection, client, error);
    }
}

}  // namespace pelko
