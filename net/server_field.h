// The server field of the mail protocols: [HELO name/]host[SEP port[SEP
// time-out]][SEP starttls|tls], SEP a tab or (when the rest has none) a
// colon.  The host may be an IPv6 address in brackets ("[::1]:2525"); the
// last word (any case) asks for STARTTLS or implicit TLS and may change the
// default port.  One reader for SMTP and POP3 (and any later client), each
// with its own defaults.
#ifndef PELKO_NET_SERVER_FIELD_H
#define PELKO_NET_SERVER_FIELD_H

#include "net/tls_session.h"

namespace pelko::net {

struct ServerFieldDefaults {
    int port;            // without TLS
    int startTlsPort;    // with "starttls"
    int tlsPort;         // with "tls"
    int timeoutSeconds;
    bool heloPrefix;     // a "name/" before the host names the greeting name
};

struct ServerField {
    char helo[512];  // empty when the field names none
    char host[512];  // an IPv6 address without its brackets
    int port;        // as given, even when refused
    int timeout;     // seconds, within 1 s..1 day
    TlsMode tls;
    const char* error;  // why the host was refused (core/server_host.h); null otherwise
};

// Reads `server` (a field of 512 characters or more keeps its first 510).
// False when the port lies outside 1..65535, or with `error` set when the
// host is an IPv6 address without brackets or with bad ones.
bool ReadServerField(const char* server, const ServerFieldDefaults& defaults, ServerField* out);

}  // namespace pelko::net

#endif
