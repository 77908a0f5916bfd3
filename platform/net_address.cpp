// The address helpers of the socket layer (text forms by the C library's
// inet_ntop, which both systems have), and the
// IPv4 forms of the calls for either family: the same on every platform, so
// both layers build this file.
#include <cstdio>
#include <cstring>

#include "platform/event_loop.h"
#include "platform/socket_api.h"
#include "platform/system_address.h"

namespace pelko::platform {

NetAddress Ipv4Address(uint32_t networkOrderAddress, uint16_t networkPort) {
    NetAddress a;
    a.family = 4;
    std::memcpy(a.bytes, &networkOrderAddress, 4);
    a.port = networkPort;
    return a;
}

bool SameHost(const NetAddress& a, const NetAddress& b) {
    if (a.family != b.family || a.family == 0) return false;
    size_t n = a.family == 4 ? 4 : 16;
    return std::memcmp(a.bytes, b.bytes, n) == 0 && (a.family == 4 || a.scope == b.scope);
}

bool IsUnspecified(const NetAddress& a) {
    static const uint8_t kZero[16] = {};
    return a.family == 0 || std::memcmp(a.bytes, kZero, a.family == 4 ? 4 : 16) == 0;
}

Ipv4SocketAddress ShownSocketAddress(const NetAddress& address) {
    Ipv4SocketAddress shown;
    std::memset(&shown, 0, sizeof shown);
    shown.port = address.port;
    if (address.family == 4) {
        shown.family = kAddressFamilyInternet;
        std::memcpy(&shown.address, address.bytes, 4);
    } else if (address.family == 6) {
        shown.family = kAddressFamilyInternet6;
    }
    return shown;
}

void FormatAddress(const NetAddress& address, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    out[0] = '\0';
    char text[INET6_ADDRSTRLEN] = "";
    if (address.family == 4) {
        inet_ntop(AF_INET, address.bytes, text, sizeof text);
        std::snprintf(out, size, "%s", text);
    } else if (address.family == 6) {
        inet_ntop(AF_INET6, address.bytes, text, sizeof text);
        if (address.scope != 0) std::snprintf(out, size, "%s%%%u", text, static_cast<unsigned>(address.scope));
        else std::snprintf(out, size, "%s", text);
    }
}

SocketHandle Accept(SocketHandle socket, Ipv4SocketAddress* peer) {
    NetAddress from;
    SocketHandle result = AcceptFrom(socket, &from);
    if (result != kInvalidSocket && peer != nullptr) *peer = ShownSocketAddress(from);
    return result;
}

// The IPv4 forms stay IPv4 only: an IPv6 socket fails with 10047, as it did
// before the engine knew IPv6.
int GetSocketName(SocketHandle socket, Ipv4SocketAddress* address) {
    NetAddress a;
    if (LocalAddressOf(socket, &a) != 0) return -1;
    if (a.family != 4) {
        SetLastSocketError(kErrFamilyNotSupported);
        return -1;
    }
    *address = ShownSocketAddress(a);
    return 0;
}

int GetPeerName(SocketHandle socket, Ipv4SocketAddress* address) {
    NetAddress a;
    if (PeerAddressOf(socket, &a) != 0) return -1;
    if (a.family != 4) {
        SetLastSocketError(kErrFamilyNotSupported);
        return -1;
    }
    *address = ShownSocketAddress(a);
    return 0;
}

void AddToAddressList(AddressList& list, const NetAddress& address) {
    if (list.count < 0) list.count = 0;
    for (int i = 0; i < list.count && i < kMaxLookupAddresses; ++i)
        if (SameHost(list.addresses[i], address)) return;
    if (list.count < kMaxLookupAddresses) list.addresses[list.count++] = address;
}

}  // namespace pelko::platform
