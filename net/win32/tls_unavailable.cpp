// The transport without a TLS library (the Windows build: the toolchain has
// none): plain connections run through the socket calls unchanged, and a
// request for TLS fails with a text that says so, never as a plain
// connection in its place.
#include <cstdio>

#include "net/tls_session.h"

namespace plat = pelko::platform;

namespace pelko::net {

bool BeginTls(plat::SocketHandle, const char*, plat::SocketHandle, char* why, size_t whySize) {
    if (why != nullptr && whySize > 0) std::snprintf(why, whySize, "TLS is not available in this build");
    return false;
}

TlsStep ContinueTls(plat::SocketHandle, char* why, size_t whySize) {
    if (why != nullptr && whySize > 0) std::snprintf(why, whySize, "TLS is not available in this build");
    return TlsStep::Failed;
}

bool HasTls(plat::SocketHandle) { return false; }
void EndTls(plat::SocketHandle) {}
void SendTlsCloseNotify(plat::SocketHandle) {}

long TransportSend(plat::SocketHandle socket, const void* data, size_t length) {
    return plat::Send(socket, data, length);
}

long TransportRecv(plat::SocketHandle socket, void* buffer, size_t length, int flags) {
    return plat::Recv(socket, buffer, length, flags);
}

}  // namespace pelko::net
