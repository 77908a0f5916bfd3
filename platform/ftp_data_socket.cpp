/*
 * Wraps non-blocking IPv4 TCP calls for transfers, turning errno into small result codes. An
 * outgoing connection goes from OpenDataSocket to StartConnect and, when that returns 0, through a
 * poll for writing to ConnectSucceeded. An incoming one goes through BindAndListen, a poll for
 * reading and AcceptDataSocket. Addresses and ports stay in network order throughout, and nothing
 * here closes a descriptor.
 */
#include "platform/ftp_data_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace pelko::platform {

namespace {

// kNoDataSocket becomes -1 here: recv or send then fails with EBADF, while poll ignores the entry
// and merely times out.
int Fd(unsigned s) { return static_cast<int>(s); }

void ToSockaddr(const PSocketAddress& a, sockaddr_in& out) {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = a.port;
    out.sin_addr.s_addr = a.address;
}

void FromSockaddr(const sockaddr_in& in, PSocketAddress& out) {
    std::memset(&out, 0, sizeof out);
    out.family = AF_INET;
    out.port = in.sin_port;
    out.address = in.sin_addr.s_addr;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

unsigned OpenDataSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? kNoDataSocket : static_cast<unsigned>(fd);
}

int StartConnect(unsigned s, uint32_t addressNet, uint16_t portNet) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = portNet;
    a.sin_addr.s_addr = addressNet;
    int rc;
    do {
        rc = ::connect(Fd(s), reinterpret_cast<sockaddr*>(&a), sizeof a);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 1;
    return errno == EINPROGRESS ? 0 : -1;
}

// SO_ERROR also reads 0 while the connection is still in progress, so the answer counts only once
// the socket polls writable. Reading it clears the pending error, so a second call could report
// success.
bool ConnectSucceeded(unsigned s) {
    int error = 0;
    socklen_t len = sizeof error;
    return ::getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

bool BindAndListen(unsigned s, PSocketAddress& address) {
    sockaddr_in a;
    ToSockaddr(address, a);
    if (::bind(Fd(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    // Binding to port 0 lets the system pick a free port; only this read-back tells the caller
    // which one.
    socklen_t len = sizeof a;
    if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    FromSockaddr(a, address);
    return ::listen(Fd(s), 1) == 0;
}

unsigned AcceptDataSocket(unsigned listener, PSocketAddress& from, bool& failed) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int fd;
    do {
        fd = ::accept4(Fd(listener), reinterpret_cast<sockaddr*>(&a), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // A connection that was reset before it was taken is not a failure of
    // the listener: the caller simply waits on.
    failed = fd < 0 && !WouldBlock(errno) && errno != ECONNABORTED;
    if (fd < 0) return kNoDataSocket;
    FromSockaddr(a, from);
    return static_cast<unsigned>(fd);
}

static bool SocketName(unsigned s, bool peer, PSocketAddress& out) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    sockaddr* p = reinterpret_cast<sockaddr*>(&a);
    int rc = peer ? ::getpeername(Fd(s), p, &len) : ::getsockname(Fd(s), p, &len);
    // On failure `out` keeps its old contents.
    if (rc != 0 || a.sin_family != AF_INET) return false;
    FromSockaddr(a, out);
    return true;
}

bool LocalAddress(unsigned s, PSocketAddress& out) { return SocketName(s, false, out); }

bool PeerAddress(unsigned s, PSocketAddress& out) { return SocketName(s, true, out); }

int PollDataSocket(unsigned s, bool forWrite, int timeoutMs) {
    pollfd p{Fd(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    // A negative timeout would make poll wait forever, so it becomes an immediate check.
    int rc = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    // A signal ends the wait early but reads as a time-out, so 0 does not prove that `timeoutMs`
    // has passed.
    if (rc < 0) return errno == EINTR ? 0 : -1;
    if (rc == 0) return 0;
    // POLLHUP and POLLERR count as ready: the next call reports the state.
    return (p.revents & POLLNVAL) ? -1 : 1;
}

long ReceiveData(unsigned s, void* buffer, size_t size) {
    ssize_t n;
    do {
        // A `size` of 0 also yields 0, which the caller would take for the peer's close.
        n = ::recv(Fd(s), buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<long>(n);
    return WouldBlock(errno) ? kDataWouldBlock : kDataFailed;
}

long SendData(unsigned s, const void* data, size_t size) {
    ssize_t n;
    do {
        n = ::send(Fd(s), data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // The count may be below `size` when the send buffer fills; the caller must send the rest.
    if (n >= 0) return static_cast<long>(n);
    return WouldBlock(errno) ? kDataWouldBlock : kDataFailed;
}

void ShutdownDataSocket(unsigned s) { ::shutdown(Fd(s), SHUT_RDWR); }

bool SetOutOfBandInline(unsigned s) {
    int one = 1;
    return ::setsockopt(Fd(s), SOL_SOCKET, SO_OOBINLINE, &one, sizeof one) == 0;
}

void FormatAddress(uint32_t addressNet, char (&out)[16]) {
    in_addr a{};
    a.s_addr = addressNet;
    if (::inet_ntop(AF_INET, &a, out, sizeof out) == nullptr) out[0] = '\0';
}

}  // namespace pelko::platform
