// The client side of one SASL exchange, shared by the SMTP, POP3 and IMAP
// log-ins: the initial response, the answer to each server challenge, and
// the status of an OAuth 2.0 refusal.  No I/O: the protocol adapter owns the
// connection and the command syntax.  An adapter
//   1. makes a Client with the mechanism, the user name and the secret (the
//      password, or the access token of XOAUTH2 and OAUTHBEARER);
//   2. sends its command with MechanismName(...) and, when
//      HasInitialResponse() and the command line stays within the server's
//      line limit, TakeInitialResponse() after a blank (an initial response
//      that does not fit is left out: the server then sends an empty
//      challenge, and Answer gives the response);
//   3. for every challenge (the Base64 text after "334 " in SMTP, "+ " in
//      POP3 and IMAP; empty for a bare "334" or "+") sends Answer(text) as
//      one line;
//   4. on the final refusal reports the server's reply and, when
//      OAuthStatus() is not empty, that status after it ("(invalid_token)").
// Every text the client makes from the secret is wiped when it is destroyed;
// adapters never show the lines it makes (traces mask them).
#ifndef PELKO_SASL_SASL_CLIENT_H
#define PELKO_SASL_SASL_CLIENT_H

#include <cstddef>
#include <string>

#include "core/wipe.h"
#include "sasl/sasl_mechanism.h"

namespace pelko::sasl {

// Base64 texts of LOGIN, PLAIN and CRAM-MD5 fit this many bytes with their
// terminator; a longer one goes out as the empty line (as it always has).
constexpr size_t kPasswordResponseSize = 4096;
// Base64 texts of the bearer mechanisms may be longer (tokens of a few KB);
// one beyond this goes out as the empty line too.
constexpr size_t kBearerResponseSize = 32768;
// Size of the CRAM-MD5 answer buffer.
constexpr size_t kCramMd5AnswerSize = 1024;

class Client {
public:
    Client(Mechanism mechanism, std::string user, std::string secret);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Mechanism mechanism() const { return mechanism_; }
    // PLAIN, XOAUTH2 and OAUTHBEARER start with a response of their own.
    bool HasInitialResponse() const;
    // Length of the initial response's Base64 text (0 when there is none),
    // for the adapter's line-length check.
    size_t InitialResponseLength() const { return initial_.size(); }
    // The Base64 initial response, to go on the command line; the exchange
    // then counts it as sent.
    const std::string& TakeInitialResponse();

    // The line that answers one challenge (`challenge` is its Base64 text,
    // possibly empty).
    //   LOGIN: the user name, then the password.
    //   PLAIN: the initial response (a server that asks again gets it again).
    //   CRAM-MD5: the HMAC-MD5 answer.
    //   XOAUTH2, OAUTHBEARER: the initial response when it was not sent yet;
    //     afterwards a challenge is the server's error status (Base64 JSON):
    //     it is decoded into OAuthStatus() and answered with the empty line
    //     (XOAUTH2) or "AQ==" (OAUTHBEARER's ^A), after which the server
    //     sends its final refusal.
    const std::string& Answer(const char* challenge);

    // The "status" of the OAuth error challenge, e.g. "invalid_token" or
    // "401"; empty when none came or it held no status.
    const std::string& OAuthStatus() const { return status_; }

private:
    Mechanism mechanism_;
    std::string user_;
    std::string secret_;
    std::string initial_;  // Base64 initial response
    std::string answer_;
    std::string status_;
    bool initialSent_ = false;
    int steps_ = 0;
};

// The Base64 text of `length` bytes in one line, or "" when it would need
// more than `size` bytes with its terminator.
std::string EncodeLine(const void* data, size_t length, size_t size);

// The CRAM-MD5 answer (Base64 of the user name, a blank and the HMAC-MD5 of
// the decoded challenge keyed with the password, lower-case hex) in `out`
// (kCramMd5AnswerSize bytes).  Empty when the challenge is 512 characters
// or longer or the user name longer than 511.
void CramMd5Response(const char* challenge, const char* user, const char* password, char* out);

// The "status" member of an OAuth error challenge (RFC 7628 3.2.2: Base64
// of a JSON object such as {"status":"invalid_token"}): its string or
// number value, at most 64 printable characters; "" when the text is not
// such an object.
std::string OAuthErrorStatus(const char* challenge);

// The error text of a refused exchange: `prefix`, at most `replyKept`
// characters of the server's final `reply`, and " (STATUS)" when an OAuth
// status is known; the reply gives way so that the whole stays within
// `limit` characters (the status is the reason).
std::string RefusalText(const std::string& prefix, const char* reply, const std::string& status,
                        size_t limit, size_t replyKept = 60);

// Clears a buffer that held a secret (core/wipe.h).
using pelko::Wipe;

}  // namespace pelko::sasl

#endif
