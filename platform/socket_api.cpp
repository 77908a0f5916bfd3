// The socket calls over the C library's sockets.  Every call that could block
// is made with MSG_DONTWAIT (or on a socket made non-blocking for the call),
// and a socket in blocking mode then waits by pumping messages, so a timer of
// the thread can still end the wait.
#include "platform/socket_api.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/event_loop.h"
#include "platform/system_address.h"

namespace pelko::platform {

namespace {

thread_local int tLastError = 0;

int Fail(int error) {
    tLastError = error;
    return -1;
}
int FailErrno() { return Fail(SocketErrorFromErrno(errno)); }

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

bool IsBlockingMode(SocketHandle socket) {
    int flags = fcntl(Fd(socket), F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

sockaddr_in ToSockaddr(const Ipv4SocketAddress& a) {
    sockaddr_in s;
    std::memset(&s, 0, sizeof s);
    s.sin_family = a.family;
    s.sin_port = a.port;
    s.sin_addr.s_addr = a.address;
    return s;
}

using detail::FromSystemAddress;
using detail::ToSystemAddress;

// Waits by pumping for a blocking-mode socket; false (error set) when the
// wait was cancelled or could not be entered.
bool BlockingWait(SocketHandle socket, short events) {
    int r = WaitSocketPumping(socket, events);
    if (r != 0) {
        tLastError = r;
        return false;
    }
    return true;
}

int SetIntOption(SocketHandle socket, int level, int name, int value) {
    if (setsockopt(Fd(socket), level, name, &value, sizeof value) != 0) return FailErrno();
    return 0;
}

}  // namespace

int SocketErrorFromErrno(int e) {
    switch (e) {
        case EINTR: return kErrInterrupted;
        case EBADF: return kErrNotSocket;
        case ENOTSOCK: return kErrNotSocket;
        case EACCES: return kErrAccess;
        case EPERM: return kErrAccess;
        case EFAULT: return kErrFault;
        case EINVAL: return kErrInvalid;
        case EMFILE: return kErrTooManySockets;
        case ENFILE: return kErrTooManySockets;
        case EAGAIN: return kErrWouldBlock;
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK: return kErrWouldBlock;
#endif
        // A non-blocking connect under way reads as "would block", as the
        // classic interface reports it.
        case EINPROGRESS: return kErrWouldBlock;
        case EALREADY: return kErrAlready;
        case EMSGSIZE: return kErrMessageSize;
        case ENOPROTOOPT: return kErrNoProtocolOption;
        case EOPNOTSUPP: return kErrNotSupported;
        case EAFNOSUPPORT: return kErrFamilyNotSupported;
        case EADDRINUSE: return kErrAddressInUse;
        case EADDRNOTAVAIL: return kErrAddressNotAvailable;
        case ENETDOWN: return kErrNetworkDown;
        case ENETUNREACH: return kErrNetworkUnreachable;
        case ENETRESET: return kErrNetworkReset;
        case ECONNABORTED: return kErrConnectionAborted;
        case ECONNRESET: return kErrConnectionReset;
        case ENOBUFS: return kErrNoBuffers;
        case ENOMEM: return kErrNoBuffers;
        case EISCONN: return kErrIsConnected;
        case ENOTCONN: return kErrNotConnected;
        case EPIPE: return kErrShutdown;
        case ESHUTDOWN: return kErrShutdown;
        case ETIMEDOUT: return kErrTimedOut;
        case ECONNREFUSED: return kErrConnectionRefused;
        case ENAMETOOLONG: return kErrNameTooLong;
        case EHOSTDOWN: return kErrHostDown;
        case EHOSTUNREACH: return kErrHostUnreachable;
        default: return kErrInvalid;
    }
}

int LastSocketError() { return tLastError; }
void SetLastSocketError(int error) { tLastError = error; }

int SocketStartup(int, int) { return 0; }
int SocketCleanup() { return 0; }

SocketHandle OpenTcpSocket() { return OpenTcpSocketOf(4); }

SocketHandle OpenTcpSocketOf(int family) {
    int fd = socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FailErrno();
        return kInvalidSocket;
    }
    return static_cast<SocketHandle>(fd);
}

int CloseSocket(SocketHandle socket) {
    // The selection goes first, so that a new socket given the same number
    // never inherits it.
    NoteSocketClosing(socket);
    if (close(Fd(socket)) != 0) return FailErrno();
    return 0;
}

int ReplaceTcpSocket(SocketHandle* handle, int family) {
    const SocketHandle socket = *handle;
    SocketHandle fresh = OpenTcpSocketOf(family);
    if (fresh == kInvalidSocket) return -1;
    NoteSocketClosing(socket);
    // dup3 closes the old socket and puts the new one under its number in
    // one step, so no other thread can take the number in between.
    int r = dup3(Fd(fresh), Fd(socket), O_CLOEXEC);
    int e = errno;
    close(Fd(fresh));
    if (r < 0) return Fail(SocketErrorFromErrno(e));
    return 0;
}

int ConnectTo(SocketHandle socket, const NetAddress& address) {
    // This system takes 0.0.0.0 (and ::) for its own address and would
    // connect to a local service; the address names no host, and fails as such.
    if (IsUnspecified(address)) return Fail(kErrAddressNotAvailable);
    sockaddr_storage a;
    socklen_t length = ToSystemAddress(address, &a);
    if (length == 0) return Fail(kErrFamilyNotSupported);
    int fd = Fd(socket);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return FailErrno();
    bool blocking = (flags & O_NONBLOCK) == 0;
    if (blocking && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return FailErrno();
    int r = connect(fd, reinterpret_cast<const sockaddr*>(&a), length);
    int e = errno;
    if (r == 0) {
        if (blocking) fcntl(fd, F_SETFL, flags);
        NoteSocketConnected(socket);
        return 0;
    }
    if (e != EINPROGRESS) {
        if (blocking) fcntl(fd, F_SETFL, flags);
        return Fail(SocketErrorFromErrno(e));
    }
    if (!blocking) {
        NoteSocketConnectStarted(socket);
        return Fail(kErrWouldBlock);
    }
    // Blocking mode: wait for the outcome while pumping messages.
    bool ready = BlockingWait(socket, POLLOUT);
    fcntl(fd, F_SETFL, flags);
    if (!ready) return -1;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return FailErrno();
    if (error != 0) return Fail(SocketErrorFromErrno(error));
    return 0;
}

int Connect(SocketHandle socket, const Ipv4SocketAddress& address) {
    if (address.address == 0) return Fail(kErrAddressNotAvailable);
    if (address.family != kAddressFamilyInternet) return Fail(kErrFamilyNotSupported);
    return ConnectTo(socket, Ipv4Address(address.address, address.port));
}

int BindTo(SocketHandle socket, const NetAddress& address) {
    sockaddr_storage a;
    socklen_t length = ToSystemAddress(address, &a);
    if (length == 0) return Fail(kErrFamilyNotSupported);
    if (bind(Fd(socket), reinterpret_cast<const sockaddr*>(&a), length) != 0) return FailErrno();
    return 0;
}

int Bind(SocketHandle socket, const Ipv4SocketAddress& address) {
    sockaddr_in a = ToSockaddr(address);
    if (bind(Fd(socket), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return FailErrno();
    return 0;
}

int Listen(SocketHandle socket, int backlog) {
    if (listen(Fd(socket), backlog) != 0) return FailErrno();
    return 0;
}

SocketHandle AcceptFrom(SocketHandle socket, NetAddress* peer) {
    int listener = Fd(socket);
    int listenerFlags = fcntl(listener, F_GETFL);
    bool blocking = listenerFlags >= 0 && (listenerFlags & O_NONBLOCK) == 0;
    // A blocking-mode listener is made non-blocking for the call: a blocking
    // accept would sit in the kernel, where no message is pumped and the
    // time-out timer could never end it.  It waits by pumping instead.
    if (blocking && fcntl(listener, F_SETFL, listenerFlags | O_NONBLOCK) != 0) {
        FailErrno();
        return kInvalidSocket;
    }
    SocketHandle result = kInvalidSocket;
    for (;;) {
        sockaddr_storage a;
        socklen_t len = sizeof a;
        int fd = accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            int flags = fcntl(fd, F_GETFL);
            if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            if (peer != nullptr) FromSystemAddress(a, peer);
            result = static_cast<SocketHandle>(fd);
            break;
        }
        int e = errno;
        if (e == EINTR) continue;
        if (!WouldBlock(e) || !blocking) {
            Fail(SocketErrorFromErrno(e));
            break;
        }
        if (!BlockingWait(socket, POLLIN)) break;
    }
    if (blocking) fcntl(listener, F_SETFL, listenerFlags);
    return result;
}

int LocalAddressOf(SocketHandle socket, NetAddress* address) {
    sockaddr_storage a;
    socklen_t len = sizeof a;
    if (getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0) return FailErrno();
    if (!FromSystemAddress(a, address)) return Fail(kErrFamilyNotSupported);
    return 0;
}

int PeerAddressOf(SocketHandle socket, NetAddress* address) {
    sockaddr_storage a;
    socklen_t len = sizeof a;
    if (getpeername(Fd(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0) return FailErrno();
    if (!FromSystemAddress(a, address)) return Fail(kErrFamilyNotSupported);
    return 0;
}

int SocketFamily(SocketHandle socket) {
    NetAddress a;
    return LocalAddressOf(socket, &a) == 0 ? a.family : 0;
}

long Send(SocketHandle socket, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    int blocking = -1;  // found out only when the stack does not take everything
    for (;;) {
        ssize_t n = send(Fd(socket), bytes + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            if (done >= length) return static_cast<long>(done);
            if (blocking < 0) blocking = IsBlockingMode(socket) ? 1 : 0;
            if (!blocking) return static_cast<long>(done);
            continue;  // blocking mode sends everything
        }
        int e = errno;
        if (e == EINTR) continue;
        if (!WouldBlock(e)) return done > 0 ? static_cast<long>(done) : FailErrno();
        if (blocking < 0) blocking = IsBlockingMode(socket) ? 1 : 0;
        if (!blocking) {
            NoteSocketSendBlocked(socket);
            return Fail(kErrWouldBlock);
        }
        if (!BlockingWait(socket, POLLOUT)) return done > 0 ? static_cast<long>(done) : -1;
    }
}

long SendFromFile(SocketHandle socket, intptr_t file, int64_t* offset, size_t count) {
    // sendfile has no MSG_NOSIGNAL: SIGPIPE is held back on this thread for
    // the call, and one that the call raised is taken before it is let go,
    // so that the host's own signal handling sees nothing.
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    int e = 0;
    do {
        off_t at = static_cast<off_t>(*offset);
        n = sendfile(Fd(socket), static_cast<int>(file), &at, count);
        if (n >= 0) *offset = static_cast<int64_t>(at);
        else e = errno;
    } while (n < 0 && e == EINTR);
    if (n < 0 && e == EPIPE && !alreadyPending) {
        const timespec zero = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n >= 0) return static_cast<long>(n);
    if (WouldBlock(e)) {
        NoteSocketSendBlocked(socket);
        return Fail(kErrWouldBlock);
    }
    return Fail(SocketErrorFromErrno(e));
}

long Recv(SocketHandle socket, void* buffer, size_t length, int flags) {
    int sysFlags = MSG_DONTWAIT | ((flags & kRecvPeek) ? MSG_PEEK : 0);
    for (;;) {
        ssize_t n = recv(Fd(socket), buffer, length, sysFlags);
        // Any receive call re-enables the read event (even a failing one).
        NoteSocketReceive(socket);
        if (n >= 0) return static_cast<long>(n);
        int e = errno;
        if (e == EINTR) continue;
        if (!WouldBlock(e) || !IsBlockingMode(socket)) return Fail(SocketErrorFromErrno(e));
        if (!BlockingWait(socket, POLLIN)) return -1;
    }
}

int Shutdown(SocketHandle socket, int how) {
    int sysHow = how == kShutdownReceive ? SHUT_RD : how == kShutdownSend ? SHUT_WR : SHUT_RDWR;
    if (shutdown(Fd(socket), sysHow) != 0) return FailErrno();
    return 0;
}

int SetOutOfBandInline(SocketHandle socket, bool on) {
    return SetIntOption(socket, SOL_SOCKET, SO_OOBINLINE, on ? 1 : 0);
}
int SetNoDelay(SocketHandle socket, bool on) { return SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

int SetLinger(SocketHandle socket, bool on, int seconds) {
    linger l;
    l.l_onoff = on ? 1 : 0;
    l.l_linger = seconds;
    if (setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return FailErrno();
    return 0;
}

int SetNonBlocking(SocketHandle socket, bool on) {
    int fd = Fd(socket);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return FailErrno();
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && fcntl(fd, F_SETFL, wanted) != 0) return FailErrno();
    return 0;
}

int PollSocket(SocketHandle socket, unsigned flags, int timeoutMs) {
    pollfd p;
    p.fd = Fd(socket);
    p.events = static_cast<short>(((flags & kWaitReadable) ? POLLIN : 0) | ((flags & kWaitWritable) ? POLLOUT : 0));
    p.revents = 0;
    for (;;) {
        int r = poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return FailErrno();
        if (r == 0) return 0;
        if (p.revents & POLLNVAL) return Fail(kErrNotSocket);
        unsigned ready = 0;
        if (p.revents & (POLLIN | POLLERR | POLLHUP)) ready |= flags & kWaitReadable;
        if (p.revents & (POLLOUT | POLLERR | POLLHUP)) ready |= flags & kWaitWritable;
        return static_cast<int>(ready);
    }
}

uint32_t ParseDottedAddress(const char* text) {
    if (text == nullptr) return 0xffffffffu;
    in_addr a;
    // inet_aton takes the classic forms ("127.1", octal, hexadecimal parts).
    if (inet_aton(text, &a) == 0) return 0xffffffffu;
    return a.s_addr;
}

void FormatDottedAddress(uint32_t address, char out[16]) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
    std::snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

bool ParseIpv6Address(const char* text, NetAddress* out) {
    // A link-local address may name its zone after '%': an interface name or
    // its index.  The address itself is numeric only, never looked up.
    NetAddress parsed;
    const char* zone = nullptr;
    if (!detail::ReadIpv6Numeric(text, &parsed, &zone)) return false;
    if (zone != nullptr) {
        if (*zone == '\0' || std::strlen(zone) >= IF_NAMESIZE) return false;
        char* end = nullptr;
        unsigned long index = std::strtoul(zone, &end, 10);
        if (*zone >= '0' && *zone <= '9' && *end == '\0' && index <= 0xffffffffu)
            parsed.scope = static_cast<uint32_t>(index);
        else
            parsed.scope = if_nametoindex(zone);
        if (parsed.scope == 0) return false;
    }
    *out = parsed;
    return true;
}


}  // namespace pelko::platform
