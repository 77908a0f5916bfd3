// The socket calls of the engine, in the shape of Windows Sockets 1.1.
//
// Conventions:
// - A socket is an unsigned 32-bit handle; kInvalidSocket (all ones) is none.
// - Calls that fail return -1 (kInvalidSocket for the calls that make a
//   socket) and leave a Windows Sockets error number for LastSocketError()
//   on the calling thread: 10035 would block, 10054 reset, 10061 refused,
//   10060 timed out, 10038 not a socket, ... (SocketErrorFromErrno maps
//   them).  Successful calls leave the last error alone.
// - IPv4 addresses are Ipv4SocketAddress: the 16-byte IPv4 socket address,
//   port and address in network order (net/ converts it to the public
//   PSocketAddress, which has the same layout).
// - A new socket is in blocking mode.  A blocking call that cannot finish at
//   once waits by pumping the thread's messages (WaitSocketPumping in
//   event_loop.h): timers and windows keep working, and a window procedure
//   can cancel the call with CancelBlockingCall(), which makes it fail with
//   10004.  SetNonBlocking(socket, true) (or AsyncSelect) switches the socket
//   to non-blocking mode, where such a call fails with 10035 at once.
// - Sending never raises SIGPIPE: a send on a connection the peer has reset
//   fails with an error number instead.
#ifndef PELKO_PLATFORM_SOCKET_API_H
#define PELKO_PLATFORM_SOCKET_API_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pelko::platform {

// The 16-byte IPv4 socket address of Windows Sockets: family, port (network
// order), address (network order), eight zero bytes.
struct Ipv4SocketAddress {
    uint16_t family;
    uint16_t port;
    uint32_t address;
    uint8_t zero[8];
};

using SocketHandle = uint32_t;
constexpr SocketHandle kInvalidSocket = 0xffffffffu;

// Windows Sockets error numbers.
enum SocketErrorNumber : int {
    kErrInterrupted = 10004,     // blocking call cancelled
    kErrBadHandle = 10009,
    kErrAccess = 10013,
    kErrFault = 10014,
    kErrInvalid = 10022,
    kErrTooManySockets = 10024,
    kErrWouldBlock = 10035,
    kErrInProgress = 10036,
    kErrAlready = 10037,
    kErrNotSocket = 10038,
    kErrMessageSize = 10040,
    kErrNoProtocolOption = 10042,
    kErrNotSupported = 10045,
    kErrFamilyNotSupported = 10047,
    kErrAddressInUse = 10048,
    kErrAddressNotAvailable = 10049,
    kErrNetworkDown = 10050,
    kErrNetworkUnreachable = 10051,
    kErrNetworkReset = 10052,
    kErrConnectionAborted = 10053,
    kErrConnectionReset = 10054,
    kErrNoBuffers = 10055,
    kErrIsConnected = 10056,
    kErrNotConnected = 10057,
    kErrShutdown = 10058,
    kErrTimedOut = 10060,
    kErrConnectionRefused = 10061,
    kErrNameTooLong = 10063,
    kErrHostDown = 10064,
    kErrHostUnreachable = 10065,
    kErrHostNotFound = 11001,
    kErrTryAgain = 11002,
    kErrNoRecovery = 11003,
    kErrNoData = 11004,
};

// Maps an errno value to its Windows Sockets number (one without a
// counterpart to 10022, invalid argument; never 0).
int SocketErrorFromErrno(int errnoValue);
// The error number of the calling thread's last failed socket call.
int LastSocketError();
void SetLastSocketError(int error);

// Start-up and clean-up of the socket layer, at module load and unload.
// Windows Sockets must be started before any socket call; the POSIX layer
// has nothing to start (start-up returns 0 there).
int SocketStartup(int majorVersion, int minorVersion);
int SocketCleanup();

// A TCP socket of the Internet family, in blocking mode.
SocketHandle OpenTcpSocket();
// Closes the handle; its event selection ends first, and its events still
// waiting in a queue are dropped.  0 or -1.
int CloseSocket(SocketHandle socket);

// Connects.  Non-blocking mode: fails with 10035 while the connection is
// being made (an AsyncSelect connect event reports the outcome).  The
// address 0.0.0.0 fails at once with 10049 (it names no host).
int Connect(SocketHandle socket, const Ipv4SocketAddress& address);
int Bind(SocketHandle socket, const Ipv4SocketAddress& address);
int Listen(SocketHandle socket, int backlog);
// A new connection; its peer's address into `peer` when given.  The new
// socket is in blocking mode.
SocketHandle Accept(SocketHandle socket, Ipv4SocketAddress* peer);
int GetSocketName(SocketHandle socket, Ipv4SocketAddress* address);
int GetPeerName(SocketHandle socket, Ipv4SocketAddress* address);

enum RecvFlags : int { kRecvPeek = 2 };
// Sends `length` bytes; returns the count taken, or -1.  Blocking mode sends
// them all (a smaller count only when an error or a cancel came after some
// went out); non-blocking mode takes what fits and may return less.
long Send(SocketHandle socket, const void* data, size_t length);
// Receives up to `length` bytes (kRecvPeek leaves them in the socket);
// returns the count, 0 when the peer has closed, or -1.
long Recv(SocketHandle socket, void* buffer, size_t length, int flags = 0);
// Sends up to `count` bytes of the open file `file` (a FileHandle of
// platform/file.h) from `*offset` on, straight from the file system's cache
// without passing through a buffer of the caller, and advances *offset by
// what was sent.  A non-blocking socket takes what fits: the count sent, or
// -1 with 10035 when nothing fit (a write event follows, as after Send).
// Never raises SIGPIPE.
long SendFromFile(SocketHandle socket, intptr_t file, int64_t* offset, size_t count);

enum ShutdownHow : int { kShutdownReceive = 0, kShutdownSend = 1, kShutdownBoth = 2 };
int Shutdown(SocketHandle socket, int how);

// Socket options (0 or -1).
int SetOutOfBandInline(SocketHandle socket, bool on);
int SetNoDelay(SocketHandle socket, bool on);
int SetLinger(SocketHandle socket, bool on, int seconds);

// Switches non-blocking mode on or off (0 or -1).
int SetNonBlocking(SocketHandle socket, bool on);

enum WaitFlags : unsigned { kWaitReadable = 1, kWaitWritable = 2 };
// Waits at most timeoutMs (< 0: no limit) without pumping messages until the
// socket is readable or writable as asked; returns the ready flags (an error
// or hang-up reads as both asked flags), 0 on time-out, -1 on failure.
int PollSocket(SocketHandle socket, unsigned flags, int timeoutMs);

// The Internet address family, as Ipv4SocketAddress::family holds it.
constexpr uint16_t kAddressFamilyInternet = 2;
// A port number in network byte order.
inline uint16_t NetworkPort(int port) {
    const unsigned char bytes[2] = {static_cast<unsigned char>((port >> 8) & 0xff),
                                    static_cast<unsigned char>(port & 0xff)};
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}
inline int HostPort(uint16_t networkPort) {
    unsigned char bytes[2];
    std::memcpy(bytes, &networkPort, sizeof bytes);
    return (bytes[0] << 8) | bytes[1];
}

// Dotted address conversion.  ParseDottedAddress gives the address in
// network order, or 0xffffffff (the broadcast address) when the text is not
// an address, without telling the two apart, as the classic call does.
uint32_t ParseDottedAddress(const char* text);
// Writes "a.b.c.d" of a network-order address into `out` (16 bytes).
void FormatDottedAddress(uint32_t address, char out[16]);

// ---- Addresses of either family (IPv4 and IPv6) ----------------------------
//
// Ipv4SocketAddress (and the public PSocketAddress) holds IPv4 only, and its
// layout is part of the interface.
// NetAddress is the engine's inner form for both families; the calls below
// take it where a socket may be IPv6.

// The IPv6 family as Ipv4SocketAddress::family shows it (the Windows Sockets
// number, as the engine's other numbers are).
constexpr uint16_t kAddressFamilyInternet6 = 23;

struct NetAddress {
    int family = 0;           // 4 or 6; 0 for none
    uint8_t bytes[16] = {};   // the address, network order (IPv4 uses 4)
    uint32_t scope = 0;       // IPv6 zone (interface index), 0 for none
    uint16_t port = 0;        // network order
};
// Text of any address: dotted IPv4 or the standard IPv6 form ("::1",
// "2001:db8::1", zone as "%index" when set); 64 bytes are enough.
constexpr size_t kAddressTextSize = 64;

NetAddress Ipv4Address(uint32_t networkOrderAddress, uint16_t networkPort);
// True when both name the same host (family, address and zone; ports aside).
bool SameHost(const NetAddress& a, const NetAddress& b);
// The all-zero address of its family (0.0.0.0 or ::), which names no host.
bool IsUnspecified(const NetAddress& a);
// Reads a numeric IPv6 address ("::1", "2001:db8::1", "fe80::1%eth0"), never
// a name and never IPv4.  False when the text is no such address.
bool ParseIpv6Address(const char* text, NetAddress* out);
void FormatAddress(const NetAddress& address, char* out, size_t size);
// What Ipv4SocketAddress can show of an address: IPv4 whole; for IPv6 the
// family (23) and the port, the address part zero.
Ipv4SocketAddress ShownSocketAddress(const NetAddress& address);

// The family (4 or 6) of a socket, 0 when unknown.
int SocketFamily(SocketHandle socket);
// Makes `*socket` a fresh TCP socket of `family` (4 or 6) in blocking mode;
// the old socket is closed (its selection ends).  The POSIX layer keeps the
// handle number, so that callers that hold the handle keep a valid one;
// Windows Sockets cannot put a socket under a chosen number, so there
// `*socket` gets the new one.  0 or -1 (the old socket then stays).
int ReplaceTcpSocket(SocketHandle* socket, int family);
// A new TCP socket of `family`, in blocking mode.
SocketHandle OpenTcpSocketOf(int family);
// Connect, Bind, Accept and the socket's two ends for either family; they
// keep the rules of the IPv4 calls above.
int ConnectTo(SocketHandle socket, const NetAddress& address);
int BindTo(SocketHandle socket, const NetAddress& address);
SocketHandle AcceptFrom(SocketHandle socket, NetAddress* peer);
int LocalAddressOf(SocketHandle socket, NetAddress* address);
int PeerAddressOf(SocketHandle socket, NetAddress* address);

}  // namespace pelko::platform

#endif
