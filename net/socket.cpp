// PSocket: construction, connecting and closing, the event handler and the
// generic wait.  Line and block I/O are in socket_io.cpp, the FTP members in
// ftp/, the connection log in connection_log.cpp.
//
// Every wait pumps the calling thread's messages under timer 10 of the
// object's event window; the window procedure (window_table.cpp) hands the
// timer, look-up (1125) and socket (1126) messages to Event.  A wait is only
// entered when the window has its table entry, since otherwise not even the
// timer would reach the object.
#include <climits>
#include <cstring>
#include <string>

#include "net/local_name.h"
#include "net/socket_extension.h"
#include "net/socket_internals.h"
#include "net/socket_state.h"
#include "net/tls_session.h"
#include "net/window_table.h"
#include "pelko.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/socket_api.h"

namespace plat = pelko::platform;
using pelko::net::kLookupDoneMessage;
using pelko::net::kSocketEventMessage;
using pelko::net::kTimeoutTimerId;

namespace {
// Bounds the draining receives of Close, so that a peer that keeps sending
// cannot hold it.
constexpr int kCloseDrainRounds = 256;
}  // namespace

PSocket::PSocket()
    : socketHandle(plat::kInvalidSocket),
      eventWindow(0),
      lookupHandle(0),
      abortState(pelko::net::kAbortNone),
      lastMessage(0),
      lastEventWord(0),
      stage(pelko::net::kStageLookup),
      lastError(0),
      timeoutMs(0),
      sendOffset(0),
      receiveOffset(0),
      closing(0),
      connected(0),
      replyDepth(0),
      transferType(0),
      ftpLoggedIn(0),
      ftpReplyCode(0),
      port(0),
      logFile(-1),
      passive(0) {
    std::memset(&peerAddress, 0, sizeof peerAddress);
    response[0] = '\0';
    host[0] = '\0';
    user[0] = '\0';
    password[0] = '\0';
}

PSocket::~PSocket() {
    // What protocols keep for the object ends first, while its connection
    // is still there to end a session on.
    pelko::net::ReleaseExtensions(*this);
    if (socketHandle != plat::kInvalidSocket) Close();
    if (eventWindow != 0) {
        pelko::net::LeaveEventWindow(eventWindow);
        plat::DestroyEventWindow(eventWindow);
        eventWindow = 0;
    }
    CloseLog();
    // The kept FTP password does not outlive the object.
    std::memset(password, 0, sizeof password);
    // The two buffers release their storage in their own destructors.
}

// A bit-for-bit copy: both objects then share buffers, socket and window.
PSocket& PSocket::operator=(const PSocket& other) {
    if (this != &other) std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(PSocket));
    return *this;
}

unsigned PSocket::Open() {
    pelko::net::SetAbortState(*this, pelko::net::kAbortNone);
    replyDepth = 0;
    response[0] = '\0';
    host[0] = '\0';
    user[0] = '\0';
    std::memset(password, 0, sizeof password);  // emptied, and no old secret left behind
    // A new connection starts fresh: the close notification of an earlier
    // socket may never come, and notifications of that socket are ignored.
    closing = 0;
    socketHandle = plat::OpenTcpSocket();
    // Requests often leave in two writes (a mail's data, then its final
    // dot): the second must not wait for the peer's delayed acknowledgement.
    if (socketHandle != plat::kInvalidSocket) plat::SetNoDelay(socketHandle, true);
    return socketHandle;
}

void PSocket::Close() {
    connected = 0;
    closing = 1;
    sendOffset = 0;
    receiveOffset = 0;
    sendBuffer.Clear();
    receiveBuffer.Clear();
    pelko::net::EndTls(socketHandle);
    pelko::net::NoteConnectionClosed(*this);
    plat::Shutdown(socketHandle, plat::kShutdownSend);
    if (socketHandle != plat::kInvalidSocket) plat::SetNonBlocking(socketHandle, true);
    char drain[4096];
    for (int i = 0; i < kCloseDrainRounds; ++i)
        if (plat::Recv(socketHandle, drain, sizeof drain) <= 0) break;
    plat::Shutdown(socketHandle, plat::kShutdownBoth);
    plat::CloseSocket(socketHandle);
    socketHandle = plat::kInvalidSocket;
}

int PSocket::Connect(const char* hostArgument, int portNumber, int timeoutSeconds) {
    // A copy first: Open empties the host member, which may be the argument.
    const std::string hostCopy = hostArgument != nullptr ? hostArgument : "";
    const char* hostName = hostCopy.c_str();
    const uint64_t startMs = plat::MonotonicMs();
    if (socketHandle == plat::kInvalidSocket) Open();
    port = portNumber;
    long long ms = static_cast<long long>(timeoutSeconds) * 1000;
    timeoutMs = ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int32_t>(ms);
    if (std::strlen(hostName) < sizeof host) std::memcpy(host, hostName, std::strlen(hostName) + 1);

    if (eventWindow == 0) Create();
    if (socketHandle == plat::kInvalidSocket || eventWindow == 0) return pelko::net::kTransportNothingDone;
    // An object whose window has no table entry would never see its timer.
    if (!HasRoutedWindow() && !pelko::net::EnterEventWindow(eventWindow, this)) return pelko::net::kTransportNothingDone;

    // Every address of the host is a candidate: an IPv6 address given as
    // such, a dotted IPv4 address, or what the look-up of a name finds.
    plat::AddressList candidates;
    plat::NetAddress literal;
    if (pelko::net::ReadIpv6Host(hostName, &literal)) {
        plat::AddToAddressList(candidates, literal);
    } else if (hostName[0] >= '0' && hostName[0] <= '9') {
        plat::AddToAddressList(candidates, plat::Ipv4Address(plat::ParseDottedAddress(hostName), 0));
    } else {
        lastMessage = 0;  // a look-up message of an earlier call must not end this wait
        lookupHandle = plat::AsyncLookupAddresses(eventWindow, kLookupDoneMessage, hostName, &candidates);
        if (lookupHandle == 0) return pelko::net::kTransportLookupNotStarted;
        pelko::net::SetStage(*this, pelko::net::kStageLookup);
        if (!Wait(kLookupDoneMessage)) {
            if (abortState != pelko::net::kAbortNone) return pelko::net::kTransportTimedOut;
            return static_cast<int>(plat::EventWordError(lastEventWord));
        }
    }
    // A name found without an address gets 0.0.0.0, which fails as an
    // address that names no host.
    if (candidates.count == 0) plat::AddToAddressList(candidates, plat::Ipv4Address(0, 0));
    return PSocketInternals::ConnectInTurn(*this, candidates, portNumber, startMs);
}

void PSocket::Event(unsigned message, uintptr_t messageWord, intptr_t eventWord) {
    // Notifications of an earlier socket or look-up of this object are stale.
    if (message == kSocketEventMessage && messageWord != socketHandle) return;
    if (message == kLookupDoneMessage && messageWord != lookupHandle) return;
    lastMessage = message;
    lastEventWord = static_cast<int32_t>(eventWord);
    if (message == plat::kTimerMessage) {
        pelko::net::SetAbortState(*this, pelko::net::kAbortTimedOut);
        if (plat::IsBlockingCallInProgress()) plat::CancelBlockingCall();
        return;
    }
    // The low 16 bits of a look-up's event word are a buffer length, not an
    // event code: only socket events go further.
    if (message != kSocketEventMessage) return;
    switch (plat::EventWordLow(eventWord)) {
        case plat::kEventRead: {
            CompactReceiveBuffer();
            if (ReceiveIntoBuffer() < 0) lastError = static_cast<uint32_t>(plat::LastSocketError());
            else lastError = 0;
            break;
        }
        case plat::kEventWrite: {
            while (sendBuffer.Length - sendOffset > 0) {
                long n = pelko::net::TransportSend(socketHandle, sendBuffer.Buffer + sendOffset,
                                    static_cast<size_t>(sendBuffer.Length - sendOffset));
                if (n < 0) break;
                sendOffset += static_cast<int32_t>(n);
            }
            if (sendBuffer.Length - sendOffset > 0) {
                int error = plat::LastSocketError();
                lastError = static_cast<uint32_t>(error);
                if (error == plat::kErrWouldBlock) return;
            }
            sendBuffer.Clear();
            break;
        }
        case plat::kEventClose:
            if (closing == 1) closing = 0;
            else pelko::net::SetAbortState(*this, pelko::net::kAbortPeerClosed);
            break;
        default:
            break;
    }
}

int PSocket::GetMyDomainName(char* output, int maxLength) {
    if (output == nullptr || maxLength < 0) return 0;
    output[0] = '\0';
    plat::NetAddress local;  // IPv4 or IPv6
    if (plat::LocalAddressOf(socketHandle, &local) != 0) return 0;
    if (eventWindow == 0 || !HasRoutedWindow()) return 0;
    // A name found a moment ago for the same address needs no look-up thread.
    std::string kept(static_cast<size_t>(maxLength) + 1, '\0');
    if (pelko::net::FindLocalName(local, &kept[0], kept.size())) {
        size_t n = std::strlen(kept.c_str());
        std::memcpy(output, kept.c_str(), n + 1);
        return static_cast<int>(n);
    }
    char entry[plat::kHostEntryBufferSize];
    std::memset(entry, 0, sizeof entry);
    lastMessage = 0;
    lookupHandle = plat::AsyncLookupNameOf(eventWindow, kLookupDoneMessage, local, entry, sizeof entry);
    if (lookupHandle == 0) return 0;
    int32_t oldStage = stage;
    pelko::net::SetStage(*this, pelko::net::kStageLookup);
    int found = Wait(kLookupDoneMessage);
    pelko::net::SetStage(*this, oldStage);
    if (!found) return 0;
    plat::HostEntry result;
    std::memcpy(&result, entry, sizeof result);
    result.name[sizeof result.name - 1] = '\0';
    pelko::net::KeepLocalName(local, result.name);
    size_t n = std::strlen(result.name);
    if (n > static_cast<size_t>(maxLength)) n = static_cast<size_t>(maxLength);
    std::memcpy(output, result.name, n);
    output[n] = '\0';
    return static_cast<int>(n);
}

unsigned PSocket::GetSocket() { return socketHandle; }
int PSocket::IsConnect() { return closing == 0 ? 1 : 0; }
int PSocket::IsConnected() { return connected; }
void PSocket::Flush() {}
char* PSocket::GetResp() { return response; }
void PSocket::Free(char* block) { delete[] block; }

int PSocket::Create() {
    if (!plat::IsWindowClassRegistered(pelko::net::kEventWindowClass)) return 0;
    eventWindow = plat::CreateEventWindow(pelko::net::kEventWindowClass);
    if (eventWindow == 0) return 0;
    return pelko::net::EnterEventWindow(eventWindow, this) ? 1 : 0;
}

int PSocket::HasRoutedWindow() {
    return eventWindow != 0 && pelko::net::FindEventWindowOwner(eventWindow) == this ? 1 : 0;
}

int PSocket::Wait(unsigned message) {
    if (!HasRoutedWindow()) return 0;
    plat::SetWindowTimer(eventWindow, kTimeoutTimerId, static_cast<unsigned>(timeoutMs));
    while (lastMessage != message && abortState == pelko::net::kAbortNone) plat::PumpOneMessage();
    plat::KillWindowTimer(eventWindow, kTimeoutTimerId);
    if (lastMessage == message) return plat::EventWordError(lastEventWord) == 0 ? 1 : 0;
    if (stage == pelko::net::kStageLookup) plat::CancelAsyncRequest(lookupHandle);
    return 0;
}

unsigned PSocket::DoClose(unsigned handle) {
    if (handle == plat::kInvalidSocket) return handle;
    pelko::net::EndTls(handle);
    if (plat::IsBlockingCallInProgress()) {
        plat::CancelBlockingCall();
        pelko::net::SetAbortState(*this, pelko::net::kAbortTimedOut);
    }
    return plat::CloseSocket(handle) == 0 ? plat::kInvalidSocket : handle;
}
