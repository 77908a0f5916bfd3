// The host at the start of a server field ("host:port:time-out" and its
// tab-separated form, after any HELO-name prefix), for the SMTP and POP3
// fields.  An IPv6 address holds ':' itself, so it is written in brackets:
// "[::1]:2525", "[2001:db8::1]:587:60".  A bare IPv6 address would be cut at
// its first ':' and misread as a host and a port, so it is refused.
#ifndef PELKO_CORE_SERVER_HOST_H
#define PELKO_CORE_SERVER_HOST_H

#include <cstddef>

namespace pelko {

// Error texts of the host part.
extern const char kServerIpv6NeedsBrackets[];  // "IPv6 address needs brackets: [address]:port"
extern const char kServerBracketNotClosed[];   // "IPv6 address without closing ']'"
extern const char kServerBracketNotIpv6[];     // "Not an IPv6 address in brackets"
extern const char kServerTextAfterBracket[];   // "Text after ']' of the IPv6 address"

struct ServerHost {
    bool bracketed = false;   // the field began with '[' and was read
    char host[64] = {};       // the address without brackets (bracketed only)
    const char* rest = nullptr;  // after ']': the separator that follows, or the end
    const char* error = nullptr; // null, or one of the texts above
};

// Reads the host at `field`.  A field that begins with '[' must hold an IPv6
// address, ']' and then the end, a tab or ':'.  Any other field is left to
// the caller's own reading (bracketed false, rest = field), except a bare
// IPv6 address: a host part (the text before the first tab) that holds "::"
// after nothing but hexadecimal digits and ':', or seven ':' or more, which
// no host:port:time-out field (with its last field) has.
ServerHost ReadServerHost(const char* field);

}  // namespace pelko

#endif
