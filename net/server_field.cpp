#include "net/server_field.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/server_host.h"
#include "core/text.h"
#include "core/timeout_field.h"

namespace pelko::net {

namespace {

// Cuts `text` at the first separator: a tab when the text holds one, else a
// colon (neither is ever the second byte of a double-byte character).
// Returns the text after the separator, or null when there is none.
char* CutAtSeparator(char* text) {
    char* sep = FindChar(text, '\t');
    if (sep == nullptr) sep = FindChar(text, ':');
    if (sep == nullptr) return nullptr;
    *sep = '\0';
    return sep + 1;
}

int PortNumber(const char* text) {
    long port = std::strtol(text, nullptr, 10);
    return port < INT_MIN ? INT_MIN : port > INT_MAX ? INT_MAX : static_cast<int>(port);
}

}  // namespace

bool ReadServerField(const char* server, const ServerFieldDefaults& defaults, ServerField* out) {
    char copy[sizeof out->host];
    size_t length = std::strlen(server);
    if (length >= sizeof copy) length = sizeof copy - 2;
    std::memcpy(copy, server, length);
    copy[length] = '\0';
    out->helo[0] = '\0';
    out->host[0] = '\0';
    out->error = nullptr;
    out->tls = CutTlsModeField(copy);
    out->port = out->tls == TlsMode::Implicit   ? defaults.tlsPort
                : out->tls == TlsMode::StartTls ? defaults.startTlsPort
                                                : defaults.port;
    out->timeout = defaults.timeoutSeconds;
    char* rest = copy;
    if (defaults.heloPrefix) {
        if (char* slash = FindChar(copy, '/')) {
            *slash = '\0';
            std::snprintf(out->helo, sizeof out->helo, "%s", copy);
            rest = slash + 1;
        }
    }
    const ServerHost bracketed = ReadServerHost(rest);
    out->error = bracketed.error;
    if (bracketed.error != nullptr) return false;
    // After "[address]" the separators are read as after any host; the
    // address then stands for what came before them.
    if (bracketed.bracketed) rest += bracketed.rest - rest;
    char* port = CutAtSeparator(rest);
    if (port != nullptr) {
        if (char* timeout = CutAtSeparator(port)) out->timeout = ParseTimeoutSeconds(timeout, defaults.timeoutSeconds);
        out->port = PortNumber(port);
    }
    std::snprintf(out->host, sizeof out->host, "%s", bracketed.bracketed ? bracketed.host : rest);
    return port == nullptr || (out->port >= 1 && out->port <= 65535);
}

}  // namespace pelko::net
