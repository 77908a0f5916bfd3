// The socket calls on Windows Sockets.  Every socket is non-blocking in the
// system (event selection makes it so anyway); the layer keeps each socket's
// blocking mode itself, and a call in blocking mode that cannot finish at
// once waits by pumping the thread's messages (WaitSocketPumping), as the
// blocking calls of Windows Sockets 1.1 did, with CancelBlockingCall.
#include "platform/socket_api.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/event_loop.h"
#include "platform/locked_set.h"
#include "platform/system_address.h"

namespace pelko::platform {

namespace {

// Wraps Windows Sockets for the engine; a failed call leaves its reason in this per-thread value,
// which is kept apart from the system's own. Sockets opened or accepted here go into system
// non-blocking mode, while one shared, locked set records which of them the caller wants
// non-blocking. Connecting, accepting, sending and receiving try the system call first; if it
// would block, a socket in the set gets that error, and one outside it goes through BlockingWait
// and continues. SocketStartup has to succeed before sockets are used, and CloseSocket drops the
// socket's mode record.
thread_local int tLastError = 0;

int Fail(int error) {
    tLastError = error;
    return -1;
}
// Call this directly after the failing call, since a later Windows Sockets call can replace the
// system's error.
int FailSystem() { return Fail(WSAGetLastError()); }

SOCKET S(SocketHandle socket) { return static_cast<SOCKET>(socket); }

// The sockets switched to non-blocking mode by the caller.
LockedSet<SocketHandle>& NonBlockingSockets() {
    static LockedSet<SocketHandle> sockets;
    return sockets;
}

bool IsBlockingMode(SocketHandle socket) { return !NonBlockingSockets().Contains(socket); }

void SetMode(SocketHandle socket, bool nonBlocking) { NonBlockingSockets().Mark(socket, nonBlocking); }

bool SystemNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

using detail::FromSystemAddress;
using detail::ToSystemAddress;

NetAddress FromIpv4(const Ipv4SocketAddress& a) { return Ipv4Address(a.address, a.port); }

bool BlockingWait(SocketHandle socket, short events) {
    // Zero means the wait succeeded; any other value is the error code itself. It is stored here,
    // so callers just return their failure value without calling Fail.
    int r = WaitSocketPumping(socket, events);
    if (r != 0) {
        tLastError = r;
        return false;
    }
    return true;
}

int SetOption(SocketHandle socket, int level, int name, const void* value, int size) {
    if (setsockopt(S(socket), level, name, static_cast<const char*>(value), size) != 0) return FailSystem();
    return 0;
}
int SetIntOption(SocketHandle socket, int level, int name, int value) {
    return SetOption(socket, level, name, &value, sizeof value);
}

}  // namespace

int SocketErrorFromErrno(int e) {
    switch (e) {
        case EINTR: return kErrInterrupted;
        case EBADF: return kErrNotSocket;
        case EACCES: return kErrAccess;
        case EFAULT: return kErrFault;
        case EMFILE: return kErrTooManySockets;
        case EAGAIN: return kErrWouldBlock;
        case ENOMEM: return kErrNoBuffers;
        default: return kErrInvalid;
    }
}

int LastSocketError() { return tLastError; }
void SetLastSocketError(int error) { tLastError = error; }

int SocketStartup(int majorVersion, int minorVersion) {
    WSADATA data;
    // WSAStartup returns its error code directly, and tLastError stays as it was. The major
    // version goes in the low byte: 2 and 1 make 0x0102. Each successful start needs its own
    // SocketCleanup.
    return WSAStartup(MAKEWORD(majorVersion, minorVersion), &data);
}

int SocketCleanup() { return WSACleanup(); }

SocketHandle OpenTcpSocket() { return OpenTcpSocketOf(4); }

SocketHandle OpenTcpSocketOf(int family) {
    // Any family other than 6 opens an IPv4 socket.
    SOCKET s = ::socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        FailSystem();
        return kInvalidSocket;
    }
    SystemNonBlocking(s);
    SocketHandle handle = static_cast<SocketHandle>(s);
    // Clears a record that an earlier socket with the same handle number may have left, so a new
    // socket starts in blocking mode.
    SetMode(handle, false);
    return handle;
}

int CloseSocket(SocketHandle socket) {
    NoteSocketClosing(socket);
    // The record goes before the handle does. Once closed, the number can be given to a socket
    // another thread is opening, and erasing afterwards could wipe that socket's mode.
    SetMode(socket, false);
    if (closesocket(S(socket)) != 0) return FailSystem();
    return 0;
}

int ReplaceTcpSocket(SocketHandle* socket, int family) {
    // The new socket is opened before the old one is closed, so a failure leaves the caller's
    // socket untouched. The replacement starts in blocking mode, with none of the old socket's
    // options or binding.
    SocketHandle fresh = OpenTcpSocketOf(family);
    if (fresh == kInvalidSocket) return -1;
    CloseSocket(*socket);
    *socket = fresh;
    return 0;
}

int ConnectTo(SocketHandle socket, const NetAddress& address) {
    // 0.0.0.0 (and ::) names no host: it fails as such, as on every layer.
    if (IsUnspecified(address)) return Fail(kErrAddressNotAvailable);
    sockaddr_storage a;
    socklen_t length = ToSystemAddress(address, &a);
    if (length == 0) return Fail(kErrFamilyNotSupported);
    if (::connect(S(socket), reinterpret_cast<const sockaddr*>(&a), length) == 0) return 0;
    int e = WSAGetLastError();
    if (e != WSAEWOULDBLOCK) return Fail(e);
    // The attempt goes on in the background; the caller learns when it ends by waiting for the
    // socket, for example with PollSocket.
    if (!IsBlockingMode(socket)) return Fail(kErrWouldBlock);
    if (!BlockingWait(socket, POLLOUT)) return -1;
    int error = 0;
    int len = sizeof error;
    // The end of the wait does not tell whether the connection was made. SO_ERROR holds the
    // outcome: zero when connected, otherwise the reason it failed.
    if (getsockopt(S(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0) return FailSystem();
    if (error != 0) return Fail(error);
    return 0;
}

int Connect(SocketHandle socket, const Ipv4SocketAddress& address) {
    // Tested before the family, so a zero address with a wrong family reports
    // kErrAddressNotAvailable, not kErrFamilyNotSupported.
    if (address.address == 0) return Fail(kErrAddressNotAvailable);
    if (address.family != kAddressFamilyInternet) return Fail(kErrFamilyNotSupported);
    return ConnectTo(socket, FromIpv4(address));
}

// Unlike ConnectTo, this takes the unspecified address, which for binding means all local
// interfaces.
int BindTo(SocketHandle socket, const NetAddress& address) {
    sockaddr_storage a;
    socklen_t length = ToSystemAddress(address, &a);
    if (length == 0) return Fail(kErrFamilyNotSupported);
    if (::bind(S(socket), reinterpret_cast<const sockaddr*>(&a), length) != 0) return FailSystem();
    return 0;
}

int Bind(SocketHandle socket, const Ipv4SocketAddress& address) { return BindTo(socket, FromIpv4(address)); }

int Listen(SocketHandle socket, int backlog) {
    if (::listen(S(socket), backlog) != 0) return FailSystem();
    return 0;
}

SocketHandle AcceptFrom(SocketHandle socket, NetAddress* peer) {
    // Accepting is tried again after each wait, because the pending connection may be gone by
    // then, for instance taken by another thread.
    for (;;) {
        sockaddr_storage a;
        int len = sizeof a;
        SOCKET s = ::accept(S(socket), reinterpret_cast<sockaddr*>(&a), &len);
        if (s != INVALID_SOCKET) {
            // An accepted socket inherits the listener's event selection;
            // it starts in blocking mode without one.
            WSAAsyncSelect(s, nullptr, 0, 0);
            SystemNonBlocking(s);
            SetMode(static_cast<SocketHandle>(s), false);
            if (peer != nullptr) FromSystemAddress(a, peer);
            return static_cast<SocketHandle>(s);
        }
        int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK || !IsBlockingMode(socket)) {
            Fail(e);
            return kInvalidSocket;
        }
        if (!BlockingWait(socket, POLLIN)) return kInvalidSocket;
    }
}

int LocalAddressOf(SocketHandle socket, NetAddress* address) {
    sockaddr_storage a;
    int len = sizeof a;
    if (getsockname(S(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0) return FailSystem();
    if (!FromSystemAddress(a, address)) return Fail(kErrFamilyNotSupported);
    return 0;
}

int PeerAddressOf(SocketHandle socket, NetAddress* address) {
    sockaddr_storage a;
    int len = sizeof a;
    if (getpeername(S(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0) return FailSystem();
    if (!FromSystemAddress(a, address)) return Fail(kErrFamilyNotSupported);
    return 0;
}

int SocketFamily(SocketHandle socket) {
    // An unbound socket has no name on Windows Sockets (10022): the family
    // then comes from the protocol information the system keeps for it.
    WSAPROTOCOL_INFOA info;
    int len = sizeof info;
    if (getsockopt(S(socket), SOL_SOCKET, SO_PROTOCOL_INFOA, reinterpret_cast<char*>(&info), &len) == 0)
        return info.iAddressFamily == AF_INET6 ? 6 : info.iAddressFamily == AF_INET ? 4 : 0;
    // Reached only when the protocol query fails. A socket without a local name then gives 0, and
    // LocalAddressOf has set the last error.
    NetAddress a;
    return LocalAddressOf(socket, &a) == 0 ? a.family : 0;
}

// Blocking mode loops until everything is sent; non-blocking mode returns after the first send
// that succeeds. With 100000 bytes of which the system takes 65536, a non-blocking caller gets
// 65536, while a blocking one goes on with the other 34464. A failure after some progress returns
// the count so far, so callers must compare the result with the length.
long Send(SocketHandle socket, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    for (;;) {
        size_t left = length - done;
        // Keeps the size within the int that send takes.
        int chunk = left > 0x40000000u ? 0x40000000 : static_cast<int>(left);
        int n = ::send(S(socket), bytes + done, chunk, 0);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            if (done >= length || !IsBlockingMode(socket)) return static_cast<long>(done);
            continue;  // blocking mode sends everything
        }
        int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK) return done > 0 ? static_cast<long>(done) : Fail(e);
        // The mode is read afresh on each pass, so a switch made while messages were pumped takes
        // effect here. That is how bytes can already be done at this point in non-blocking mode.
        if (!IsBlockingMode(socket)) return done > 0 ? static_cast<long>(done) : Fail(kErrWouldBlock);
        if (!BlockingWait(socket, POLLOUT)) return done > 0 ? static_cast<long>(done) : -1;
    }
}

long SendFromFile(SocketHandle socket, intptr_t file, int64_t* offset, size_t count) {
    // A read and a send per call: TransmitFile would want an overlapped
    // socket, and the file's bytes come from the system's cache either way.
    // Only what the socket took moves the offset, so a slice that did not
    // fit is read again on the next call.
    constexpr size_t kSlice = 64 * 1024;
    std::unique_ptr<char[]> slice(new (std::nothrow) char[kSlice]);
    if (!slice) return Fail(kErrNoBuffers);
    OVERLAPPED at = {};
    // The read position is split into two 32-bit halves: offset 0x100000010 gives Offset 0x10 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(*offset) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(*offset) >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(count < kSlice ? count : kSlice);
    if (!::ReadFile(reinterpret_cast<HANDLE>(file), slice.get(), want, &got, &at)) {
        // A read at an explicit position past the last byte fails with this error instead of
        // succeeding with no bytes; both cases return 0.
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        return Fail(kErrInvalid);
    }
    if (got == 0) return 0;
    long n = Send(socket, slice.get(), got);
    // If 65536 bytes were read at offset 0 and the socket took 20000, the offset becomes 20000 and
    // the next call reads from there.
    if (n > 0) *offset += n;
    return n;
}

long Recv(SocketHandle socket, void* buffer, size_t length, int flags) {
    int sysFlags = (flags & kRecvPeek) ? MSG_PEEK : 0;
    int want = length > 0x40000000u ? 0x40000000 : static_cast<int>(length);
    for (;;) {
        int n = ::recv(S(socket), static_cast<char*>(buffer), want, sysFlags);
        // Even blocking mode returns with whatever has arrived, without filling the buffer. For a
        // nonzero length, 0 means the peer has closed its sending side.
        if (n >= 0) return n;
        int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK || !IsBlockingMode(socket)) return Fail(e);
        if (!BlockingWait(socket, POLLIN)) return -1;
    }
}

int Shutdown(SocketHandle socket, int how) {
    // Any value other than the two named ones shuts down both directions.
    int sysHow = how == kShutdownReceive ? SD_RECEIVE : how == kShutdownSend ? SD_SEND : SD_BOTH;
    if (::shutdown(S(socket), sysHow) != 0) return FailSystem();
    return 0;
}

int SetOutOfBandInline(SocketHandle socket, bool on) {
    return SetIntOption(socket, SOL_SOCKET, SO_OOBINLINE, on ? 1 : 0);
}
int SetNoDelay(SocketHandle socket, bool on) { return SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

// Lingering switched on with zero seconds makes closing abort the connection and discard unsent
// data.
int SetLinger(SocketHandle socket, bool on, int seconds) {
    linger l;
    l.l_onoff = on ? 1 : 0;
    l.l_linger = static_cast<u_short>(seconds);
    return SetOption(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int SetNonBlocking(SocketHandle socket, bool on) {
    // Only the record changes; the system's socket stays non-blocking in either mode.
    SetMode(socket, on);
    return 0;
}

// Waits in select without pumping messages, so the thread's windows stand still meanwhile. A
// negative timeout waits without limit, and zero only looks.
int PollSocket(SocketHandle socket, unsigned flags, int timeoutMs) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (flags & kWaitReadable) FD_SET(S(socket), &readable);
    if (flags & kWaitWritable) FD_SET(S(socket), &writable);
    FD_SET(S(socket), &failed);
    timeval limit;
    limit.tv_sec = timeoutMs / 1000;
    // The remainder goes in as microseconds: 1500 ms becomes 1 s and 500000 µs.
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    int r = select(0, &readable, &writable, &failed, timeoutMs < 0 ? nullptr : &limit);
    if (r < 0) return FailSystem();
    if (r == 0) return 0;
    // A failed connection is reported as an exception: it reads as ready.
    if (FD_ISSET(S(socket), &failed)) return static_cast<int>(flags & (kWaitReadable | kWaitWritable));
    unsigned ready = 0;
    if (FD_ISSET(S(socket), &readable)) ready |= kWaitReadable;
    if (FD_ISSET(S(socket), &writable)) ready |= kWaitWritable;
    return static_cast<int>(ready);
}

uint32_t ParseDottedAddress(const char* text) {
    if (text == nullptr) return 0xffffffffu;
    return inet_addr(text);
}

void FormatDottedAddress(uint32_t address, char out[16]) {
    in_addr a;
    a.s_addr = address;
    // inet_ntoa returns a buffer that its next call on the thread reuses, hence the copy. The
    // longest form has 15 characters, which fills out with its terminator.
    std::snprintf(out, 16, "%s", inet_ntoa(a));
}

bool ParseIpv6Address(const char* text, NetAddress* out) {
    // The address itself is numeric only, never looked up.  A zone follows
    // '%' as the interface index (Windows names interfaces by index).
    NetAddress parsed;
    const char* zone = nullptr;
    if (!detail::ReadIpv6Numeric(text, &parsed, &zone)) return false;
    if (zone != nullptr) {
        char* end = nullptr;
        unsigned long index = std::strtoul(zone, &end, 10);
        // The first character must be a digit, because strtoul would also accept leading spaces or
        // a sign, and an empty zone fails here too. "fe80::1%3" gives scope 3, while "%0" and
        // "%3x" are refused. The caller's address is written only after these checks.
        if (*zone < '0' || *zone > '9' || *end != '\0' || index == 0 || index > 0xffffffffu) return false;
        parsed.scope = static_cast<uint32_t>(index);
    }
    *out = parsed;
    return true;
}


}  // namespace pelko::platform
