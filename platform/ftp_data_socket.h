// The data connections of the FTP client: plain IPv4 TCP sockets that are
// not attached to an event window.  They are kept non-blocking underneath;
// the FTP code waits on them with WaitDataSocket in short slices and keeps
// the thread's messages dispatched between slices, so the time-out timer of
// the control connection can end any wait.
#ifndef PELKO_PLATFORM_FTP_DATA_SOCKET_H
#define PELKO_PLATFORM_FTP_DATA_SOCKET_H

#include <cstddef>
#include <cstdint>

#include "pelko.h"

namespace pelko::platform {

constexpr unsigned kNoDataSocket = 0xFFFFFFFFu;

// Results of ReceiveData and SendData besides a byte count.
constexpr long kDataWouldBlock = -1;
constexpr long kDataFailed = -2;

// A new TCP socket of the Internet family, or kNoDataSocket.
unsigned OpenDataSocket();

// Starts connecting to an address and port (both in network order):
// 1 connected, 0 in progress (wait until writable, then ConnectSucceeded),
// -1 failed.
int StartConnect(unsigned s, uint32_t addressNet, uint16_t portNet);
bool ConnectSucceeded(unsigned s);

// Binds to `address` (family, address and port taken from it), reads the
// bound address back into it and listens with a backlog of 1.
bool BindAndListen(unsigned s, PSocketAddress& address);

// Accepts one pending connection (non-blocking): the new socket, or
// kNoDataSocket when none is pending or accepting failed (`failed` tells).
unsigned AcceptDataSocket(unsigned listener, PSocketAddress& from, bool& failed);

bool LocalAddress(unsigned s, PSocketAddress& out);
bool PeerAddress(unsigned s, PSocketAddress& out);

// Waits at most `timeoutMs` until the socket is readable (or writable):
// 1 ready, 0 timed out, -1 failed.
int PollDataSocket(unsigned s, bool forWrite, int timeoutMs);

// A byte count (0: the peer closed), kDataWouldBlock or kDataFailed.
long ReceiveData(unsigned s, void* buffer, size_t size);
// A byte count, kDataWouldBlock or kDataFailed (never raises SIGPIPE).
long SendData(unsigned s, const void* data, size_t size);

void ShutdownDataSocket(unsigned s);

// Keeps out-of-band data inline on a socket (the control connection).
bool SetOutOfBandInline(unsigned s);

// The dotted form of an address in network order, in a 16-byte buffer.
void FormatAddress(uint32_t addressNet, char (&out)[16]);

}  // namespace pelko::platform

#endif
