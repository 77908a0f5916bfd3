// The system's socket addresses of NetAddress, for both platform layers:
// POSIX sockets and Windows Sockets share these structures and getaddrinfo.
// Included by the layers' own files only.
#ifndef PELKO_PLATFORM_SYSTEM_ADDRESS_H
#define PELKO_PLATFORM_SYSTEM_ADDRESS_H

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/event_loop.h"
#include "platform/socket_api.h"

namespace pelko::platform::detail {

// The system's socket address of a NetAddress; its length, 0 for no family.
inline socklen_t ToSystemAddress(const NetAddress& a, sockaddr_storage* out) {
    std::memset(out, 0, sizeof *out);
    if (a.family == 4) {
        sockaddr_in* s = reinterpret_cast<sockaddr_in*>(out);
        s->sin_family = AF_INET;
        s->sin_port = a.port;
        std::memcpy(&s->sin_addr, a.bytes, 4);
        return sizeof *s;
    }
    if (a.family == 6) {
        sockaddr_in6* s = reinterpret_cast<sockaddr_in6*>(out);
        s->sin6_family = AF_INET6;
        s->sin6_port = a.port;
        std::memcpy(&s->sin6_addr, a.bytes, 16);
        s->sin6_scope_id = a.scope;
        return sizeof *s;
    }
    return 0;
}

// False (and an empty address) for a family other than IPv4 and IPv6.
inline bool FromSystemAddress(const sockaddr* in, NetAddress* out) {
    *out = NetAddress{};
    if (in->sa_family == AF_INET) {
        const sockaddr_in* s = reinterpret_cast<const sockaddr_in*>(in);
        out->family = 4;
        out->port = s->sin_port;
        std::memcpy(out->bytes, &s->sin_addr, 4);
        return true;
    }
    if (in->sa_family == AF_INET6) {
        const sockaddr_in6* s = reinterpret_cast<const sockaddr_in6*>(in);
        out->family = 6;
        out->port = s->sin6_port;
        std::memcpy(out->bytes, &s->sin6_addr, 16);
        out->scope = s->sin6_scope_id;
        return true;
    }
    return false;
}
inline bool FromSystemAddress(const sockaddr_storage& in, NetAddress* out) {
    return FromSystemAddress(reinterpret_cast<const sockaddr*>(&in), out);
}

// Every address of a name into `list`, in getaddrinfo's order (which applies
// the system's address selection rules).  getaddrinfo's own result code.
inline int LookUpAllAddresses(const char* name, AddressList& list) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: it would drop ::1 on a machine whose only IPv6
    // address is the loopback; an address this machine cannot reach fails
    // at once (network unreachable) and the next one is tried.
    addrinfo* result = nullptr;
    int r = getaddrinfo(name, nullptr, &hints, &result);
    if (r != 0) return r;
    for (addrinfo* a = result; a != nullptr; a = a->ai_next) {
        NetAddress found;
        if (a->ai_addr != nullptr && FromSystemAddress(a->ai_addr, &found)) {
            found.port = 0;
            AddToAddressList(list, found);
        }
    }
    freeaddrinfo(result);
    return 0;
}

// The numeric IPv6 address of `text` before any '%' (never a name, never
// IPv4) into `parsed`; `*zone` is the text after the '%', or null.
inline bool ReadIpv6Numeric(const char* text, NetAddress* parsed, const char** zone) {
    if (text == nullptr || std::strchr(text, ':') == nullptr) return false;
    const char* percent = std::strchr(text, '%');
    size_t length = percent ? static_cast<size_t>(percent - text) : std::strlen(text);
    char address[INET6_ADDRSTRLEN];
    if (length == 0 || length >= sizeof address) return false;
    std::memcpy(address, text, length);
    address[length] = '\0';
    *parsed = NetAddress{};
    parsed->family = 6;
    if (inet_pton(AF_INET6, address, parsed->bytes) != 1) return false;
    *zone = percent != nullptr ? percent + 1 : nullptr;
    return true;
}

// The name of an IPv6 address into a host entry (no address in it), by
// getnameinfo; its result code.
inline int NameOfIpv6(const NetAddress& address, HostEntry& entry) {
    sockaddr_in6 a;
    std::memset(&a, 0, sizeof a);
    a.sin6_family = AF_INET6;
    std::memcpy(&a.sin6_addr, address.bytes, 16);
    a.sin6_scope_id = address.scope;
    char host[NI_MAXHOST];
    int r = getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (r != 0) return r;
    entry.addressLength = 0;
    std::snprintf(entry.name, sizeof entry.name, "%.1015s", host);
    return 0;
}

// An address look-up of `host` as both layers answer it: a test's address
// resolver when one is set, else a test's name resolver (its one IPv4
// address), else `system`.  0 or a socket error number.
template <typename System>
int ResolveAddressList(const std::string& host, AddressResolver resolver, NameResolver nameResolver,
                       AddressList& found, System system) {
    if (host.empty()) return kErrHostNotFound;
    if (resolver != nullptr) {
        int r = resolver(host.c_str(), &found);
        if (found.count < 0 || found.count > kMaxLookupAddresses) found.count = 0;
        return r;
    }
    if (nameResolver != nullptr) {
        HostEntry entry;
        std::memset(&entry, 0, sizeof entry);
        int r = nameResolver(host.c_str(), &entry);
        if (entry.addressLength > 0) AddToAddressList(found, Ipv4Address(entry.address, 0));
        return r;
    }
    return system(host, found);
}

}  // namespace pelko::platform::detail

#endif
