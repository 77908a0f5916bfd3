// The TLS word of a server field, apart from the TLS sessions: every build
// reads it, one without a TLS library too (to refuse it clearly).
#include <cstring>

#include "core/ascii.h"
#include "net/tls_session.h"

namespace pelko::net {

TlsMode CutTlsModeField(char* field) {
    if (field == nullptr) return TlsMode::None;
    char* separator = std::strrchr(field, '\t');
    if (separator == nullptr) separator = std::strrchr(field, ':');
    char* word = separator != nullptr ? separator + 1 : field;
    const size_t length = std::strlen(word);
    TlsMode mode = EqualNoCase(word, length, "starttls") ? TlsMode::StartTls
                   : EqualNoCase(word, length, "tls")    ? TlsMode::Implicit
                                                         : TlsMode::None;
    if (mode != TlsMode::None) *(separator != nullptr ? separator : word) = '\0';
    return mode;
}

}  // namespace pelko::net
