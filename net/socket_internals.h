// Helpers of PSocket that need its private members but have a home of their
// own: connecting to each address of a host in turn (net/connect_in_turn.cpp)
// and the FTP data connections over IPv6 (ftp/ftp_extended.cpp).  They are
// static members of one friend of the class, so that the exported class
// declaration gains no member and its layout stays as it is.
#ifndef PELKO_NET_SOCKET_INTERNALS_H
#define PELKO_NET_SOCKET_INTERNALS_H

#include <cstdint>
#include <cstring>

#include "pelko.h"
#include "platform/event_loop.h"
#include "platform/socket_api.h"

struct PSocketInternals {
    // Connects the object's socket to the addresses of `list` in turn, each
    // with the port `port`, until one answers; the time-out counts from
    // `startMs` (a monotonic time), so that a look-up before it and every
    // attempt share it.  Each attempt gets an equal share of the time still
    // left (the last all of it); an address that fails at once passes its
    // time on.  0 when connected, else the result of Connect.
    static int ConnectInTurn(PSocket& s, const pelko::platform::AddressList& list, int port, uint64_t startMs);

    // FTP data connections on an IPv6 control connection: EPSV (connecting
    // to the control connection's peer) and EPRT (listening on the control
    // connection's own address).  A socket, or kInvalidSocket.
    static unsigned ExtendedPassiveSocket(PSocket& s);
    static unsigned ExtendedListenSocket(PSocket& s);
    // A data connection to `target` (either family), made under the
    // object's time-out timer; non-blocking once made.
    static unsigned ConnectDataSocket(PSocket& s, const pelko::platform::NetAddress& target);
};

namespace pelko::net {

// The public socket address has the platform's IPv4 layout; the engine
// converts between the two at the PSocket members.
static_assert(sizeof(PSocketAddress) == sizeof(platform::Ipv4SocketAddress), "address layouts differ");
inline PSocketAddress PublicAddress(const platform::Ipv4SocketAddress& a) {
    PSocketAddress out;
    out.family = a.family;
    out.port = a.port;
    out.address = a.address;
    std::memcpy(out.zero, a.zero, sizeof out.zero);
    return out;
}

// Reads a host given as an IPv6 address, with or without brackets ("::1",
// "[2001:db8::1]"); false for anything else (names, IPv4 text).
bool ReadIpv6Host(const char* host, platform::NetAddress* out);
// True when the socket's own end is IPv6.
bool IsIpv6Socket(unsigned socket);

}  // namespace pelko::net

#endif
