// The text fields of a POP3 request: the command table and its message
// ranges, the server field (host, port, time-out), the options that ride in
// the user and password fields, and the folder that receives saved mail.
// Nothing here touches the network; PPOP3 checks a request with these
// before it connects.
#ifndef PELKO_POP3_POP3_REQUEST_H
#define PELKO_POP3_POP3_REQUEST_H

#include <cstddef>
#include <cstdint>

#include "net/server_field.h"
#include "net/tls_session.h"
#include "sasl/sasl_mechanism.h"
#include "pelko.h"
#include "pop3/pop3_commands.h"

namespace pelko::pop3 {

// Every message of this subsystem fits the caller's error buffer.
constexpr size_t kErrorSize = PELKO_ERROR_SIZE;
// Name and folder buffers: 511 characters and the terminator.
constexpr size_t kNameSize = 512;
// Identifiers that DELU accepts: at most 255 bytes once decoded.
constexpr size_t kIdentifierSize = 256;
// DELU takes at most this many identifiers; further ones are ignored.
constexpr int kMaxDeluIdentifiers = 64;

// The progress procedure of a retrieval: called with the sequence number of
// the message within the command and the bytes received so far for it; a
// nonzero answer cancels the command.
using ProgressProc = int(PELKO_STDCALL*)(int32_t sequence, int32_t bytesSoFar);

// The arguments of a command (a range, DELU's identifiers) start after its
// four-letter word and one space.
constexpr size_t kArgumentOffset = 5;

// The keyword of the first table entry that `command` begins with (a word
// that needs its argument only when a space follows it), or Keyword::None.
Keyword LookupKeyword(const char* command);

// The whole command check of a request: a known keyword; for SAVE, SAVD
// and DELE a first number of at least 1 and, after a '-', a last number not
// below it; for DELU no CR or LF and no identifier longer than 255 bytes
// once decoded.  `why` (may be null) receives the text to report.
bool ValidateCommand(const char* command, const char** why);

// The decimal value at the start of `text` as the C library's atoi reads
// it (leading blanks, a sign, digits), clamped to the int range.
int DecimalValue(const char* text);

// Message range n-m of a command.  For LIST, SIZE and UIDL it is read after
// a space in the fifth position (0 when absent); for SAVE, SAVD and DELE
// from the sixth character on, with m = n when no '-' is given.
struct MessageRange {
    int first = 0;
    int last = 0;
};
MessageRange ListingRange(const char* command);
MessageRange SaveRange(const char* command);

// The server field: host, host:port or host:port:timeout, each separator a
// tab or (when the rest has no tab) a colon, optionally followed by one more
// field "starttls" (STLS before the login) or "tls" (implicit TLS, default
// port 995), any case; an IPv6 host in brackets ("[::1]:995", `host`
// without the brackets).  False when the port lies outside 1..65535, or with
// `error` set when the host is an IPv6 address without brackets or with bad
// ones.
struct ServerAddress {
    char host[kNameSize] = {};
    int port = 110;
    int timeoutSeconds = 120;
    net::TlsMode tls = net::TlsMode::None;
    const char* error = nullptr;
};
// `plainPort` and `tlsPort` are the defaults without a port (IMAP passes
// its own, 143 and 993).
bool ParseServerField(const char* server, ServerAddress* out, int plainPort = 110, int tlsPort = 995);

// The user field: a name, optionally followed by tab-separated options: a
// SASL mechanism word ("plain", "login", "cram-md5", "xoauth2",
// "oauthbearer", any case: log in with AUTH, the password field holding
// the password or token unchanged) and the decimal address of the caller's
// progress procedure (0 or absent: none).  `name` receives the text before
// the first tab.  An option that is neither a number nor a mechanism sets
// `badMechanism`.
struct UserField {
    const char* name = nullptr;
    size_t nameLength = 0;
    ProgressProc progress = nullptr;
    sasl::Mechanism mechanism = sasl::Mechanism::Unknown;  // Unknown: USER/PASS or APOP
    bool badMechanism = false;
};
UserField SplitUserField(const char* user);

// The password field's mode: "a " asks for APOP with a fall-back to USER and
// PASS, "A " demands APOP, any other character followed by a space is
// dropped; `secret` points past the prefix.
enum class LoginMode { Plain, ApopPreferred, ApopRequired };
struct PasswordField {
    LoginMode mode = LoginMode::Plain;
    const char* secret = nullptr;
};
PasswordField SplitPasswordField(const char* password);

// True when the text holds a CR or LF.
bool HasLineBreak(const char* text);

// Prepares the folder of saved mail into `out` (kNameSize bytes): an
// existing directory, or a '>' or '<' mark in front of one (the mark kept),
// always ending with '/'; null or a leading space means the system
// temporary folder.  Returns null on success or the text to report.
const char* PrepareFolder(const char* folder, char* out);

}  // namespace pelko::pop3

#endif
