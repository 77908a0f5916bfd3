// Mailbox names between the caller and the server.  Callers give and get
// names in the engine's text (CP932); on the wire a name is UTF-8 written
// in modified UTF-7 (RFC 3501 5.1.3: printable ASCII stands for itself, "&"
// is "&-", anything else is UTF-16 in base64 with "," for "/" between "&"
// and "-"), or plain UTF-8 once the server has accepted UTF8=ACCEPT.
#ifndef PELKO_IMAP_IMAP_MAILBOX_NAME_H
#define PELKO_IMAP_IMAP_MAILBOX_NAME_H

#include <string>

namespace pelko::imap {

// UTF-8 to modified UTF-7.  False when `utf8` is not valid UTF-8.
bool EncodeModifiedUtf7(const std::string& utf8, std::string& out);
// Modified UTF-7 to UTF-8.  False (with `out` the text as it stands) when
// the name is not valid modified UTF-7: some servers send raw UTF-8.
bool DecodeModifiedUtf7(const std::string& text, std::string& out);

// The engine's text (CP932) to UTF-8 and back; what cannot be converted
// becomes "?".
std::string Utf8FromEngine(const std::string& text);
std::string EngineFromUtf8(const std::string& text);

}  // namespace pelko::imap

#endif
