// Connecting to every address of a host in turn, within the one time-out.
//
// A name often has several addresses (IPv6 and IPv4); one of them may be
// dead.  Each address is tried with an equal share of the time that is still
// left, the last with all of it: a dead first address of two costs half the
// time-out, and one that refuses at once costs nothing.  A socket of the
// right family is made for each attempt (under the object's handle number
// where the system allows it).
#include <cstring>
#include <string>

#include "net/socket_internals.h"
#include "net/socket_state.h"
#include "net/window_table.h"
#include "platform/clock.h"

namespace plat = pelko::platform;
using pelko::net::kSocketEventMessage;

namespace {
constexpr unsigned kEventMask = plat::kEventRead | plat::kEventWrite | plat::kEventConnect | plat::kEventClose;
}

namespace pelko::net {

bool ReadIpv6Host(const char* host, platform::NetAddress* out) {
    if (host == nullptr || std::strchr(host, ':') == nullptr) return false;
    size_t length = std::strlen(host);
    if (host[0] == '[') {
        if (length < 3 || host[length - 1] != ']') return false;
        return platform::ParseIpv6Address(std::string(host + 1, length - 2).c_str(), out);
    }
    return platform::ParseIpv6Address(host, out);
}

bool IsIpv6Socket(unsigned socket) { return platform::SocketFamily(socket) == 6; }

}  // namespace pelko::net

int PSocketInternals::ConnectInTurn(PSocket& s, const plat::AddressList& list, int port, uint64_t startMs) {
    const int32_t fullTimeout = s.timeoutMs;
    const uint64_t deadline = startMs + static_cast<uint64_t>(fullTimeout < 0 ? 0 : fullTimeout);
    const int count = list.count < 0 ? 0 : list.count > plat::kMaxLookupAddresses ? plat::kMaxLookupAddresses : list.count;
    int result = plat::kErrAddressNotAvailable;
    // A socket that is still connected (Connect again without Close) is
    // never replaced behind the caller's back: it fails as it always did.
    plat::NetAddress current;
    const bool inUse = plat::PeerAddressOf(s.socketHandle, &current) == 0;
    for (int i = 0; i < count; ++i) {
        plat::NetAddress target = list.addresses[i];
        target.port = plat::NetworkPort(port);
        const bool last = i == count - 1;
        const uint64_t now = plat::MonotonicMs();
        if (i > 0 && now >= deadline) {
            pelko::net::SetAbortState(s, pelko::net::kAbortTimedOut);
            return pelko::net::kTransportTimedOut;
        }
        const uint64_t left = deadline > now ? deadline - now : 0;
        const uint64_t slice = last ? left : left / static_cast<uint64_t>(count - i);
        // The socket Open made is IPv4: it serves an IPv4 first address as it
        // always did; any other attempt gets a fresh socket of its family (a
        // socket whose connect failed cannot be used again).
        if (i > 0 || plat::SocketFamily(s.socketHandle) != target.family) {
            if (inUse) {
                s.lastError = plat::kErrIsConnected;
                return plat::kErrIsConnected;
            }
            if (plat::ReplaceTcpSocket(&s.socketHandle, target.family) != 0) {
                result = plat::LastSocketError();
                s.lastError = static_cast<uint32_t>(result);
                continue;
            }
        }
        s.peerAddress = pelko::net::PublicAddress(plat::ShownSocketAddress(target));
        int error = plat::AsyncSelect(s.socketHandle, s.eventWindow, kSocketEventMessage, kEventMask);
        if (error != 0) {
            s.lastError = static_cast<uint32_t>(error);
            return error;
        }
        s.sendOffset = 0;
        s.receiveOffset = 0;
        pelko::net::SetStage(s, pelko::net::kStageConnecting);
        s.lastMessage = 0;
        // This is a control connection (a replacement socket too): a request
        // that leaves in more than one write must not wait for the peer's
        // delayed acknowledgement.  Its events come from poll, so nothing
        // waits after the connect before the greeting is read.
        plat::SetNoDelay(s.socketHandle, true);
        if (plat::ConnectTo(s.socketHandle, target) == 0) {
            pelko::net::SetStage(s, pelko::net::kStageConnected);
            s.connected = 1;
            return pelko::net::kTransportOk;
        }
        error = plat::LastSocketError();
        s.lastError = static_cast<uint32_t>(error);
        if (error != plat::kErrWouldBlock) {
            result = error;
            continue;
        }
        s.timeoutMs = static_cast<int32_t>(slice);
        int done = s.Wait(kSocketEventMessage);
        s.timeoutMs = fullTimeout;
        if (done) {
            pelko::net::SetStage(s, pelko::net::kStageConnected);
            s.connected = 1;
            return pelko::net::kTransportOk;
        }
        if (s.abortState != pelko::net::kAbortNone) {
            // Only the end of this attempt's share goes on to the next
            // address; the end of the whole time-out (or a close) sticks.
            if (last || s.abortState != pelko::net::kAbortTimedOut) return pelko::net::kTransportTimedOut;
            pelko::net::SetAbortState(s, pelko::net::kAbortNone);
            result = pelko::net::kTransportTimedOut;
            continue;
        }
        result = static_cast<int>(plat::EventWordError(s.lastEventWord));
    }
    return result;
}
