// Mailbox names between the caller and the server.  Callers give and get
// names in the text of the entry's mode (CP932, or UTF-8 in the UTF-8
// mode); on the wire a name is UTF-8 written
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

// The text of the entry's mode to UTF-8 and back (CP932 in the CP932 and
// default modes: a character CP932 lacks becomes U+3013 GETA MARK).
std::string Utf8FromEngine(const std::string& text);
std::string EngineFromUtf8(const std::string& text);

}  // namespace pelko::imap

#endif
