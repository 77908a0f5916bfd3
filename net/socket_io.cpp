// PSocket line and block I/O: WriteString, ReadString and Read.
//
// Received bytes collect in the receive buffer; lines are found between the
// receive offset and the buffer's length and handed out in place (the
// terminator overwritten with 0), then copied once into the caller's buffer.
// The consumed front is removed only when more than 4096 bytes of it have
// piled up.  Waits pump messages under timer 10 (see socket.cpp).
#include <cstring>
#include <new>

#include "net/dialogue_trace.h"
#include "net/socket_state.h"
#include "net/tls_session.h"
#include "net/window_table.h"
#include "pelko.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/socket_api.h"

namespace plat = pelko::platform;
namespace net = pelko::net;
using pelko::net::kTimeoutTimerId;

namespace {
constexpr int kReceiveChunk = 16383;
// A block that Read receives straight into the memory it hands out: larger,
// since a message or file streamed block by block then costs a quarter of
// the receives (the receive buffer of line reading stays at kReceiveChunk).
constexpr int kBlockChunk = 65535;
constexpr int kCompactThreshold = 4096;

// Copies a line of `length` bytes to `output` by the cut rule: whole when it
// fits in maxLength, else its first maxLength - 1 bytes.
void CopyLine(char* output, int maxLength, const char* line, int length) {
    int n = length <= maxLength ? length : maxLength - 1;
    if (n < 0) n = 0;
    std::memcpy(output, line, static_cast<size_t>(n));
    output[n] = '\0';
}
}  // namespace

void PSocket::CompactReceiveBuffer() {
    if (receiveOffset > kCompactThreshold) {
        receiveBuffer.Compact(receiveOffset);
        receiveOffset = 0;
    }
}

// One receive of up to 16383 bytes, appended to the receive buffer (straight
// into its spare room when there is enough).  The count, or -1 with the
// error for LastSocketError().
long PSocket::ReceiveIntoBuffer() {
    // Room for a whole receive is made in the buffer itself (once: Clear
    // keeps the block), so that received bytes are not copied a second time.
    if (receiveBuffer.GetSpace() < kReceiveChunk) receiveBuffer.Expand(kReceiveChunk + 1);
    if (receiveBuffer.Buffer != nullptr && receiveBuffer.GetSpace() >= kReceiveChunk) {
        long n = pelko::net::TransportRecv(socketHandle, receiveBuffer.Buffer + receiveBuffer.Length, kReceiveChunk);
        if (n > 0) {
            receiveBuffer.Length += static_cast<int32_t>(n);
            receiveBuffer.Buffer[receiveBuffer.Length] = '\0';
        }
        return n;
    }
    char chunk[kReceiveChunk + 1];
    long n = pelko::net::TransportRecv(socketHandle, chunk, kReceiveChunk);
    if (n > 0) receiveBuffer.Add(chunk, static_cast<int>(n));
    return n;
}

// Waits, pumping messages, at most `waitMs` (timer 10) until more
// unconsumed bytes are buffered than `unconsumedBefore`: kTransportOk then,
// kTransportPeerClosed when the peer closed, kTransportTimedOut on time-out
// (or any other abort), kTransportNothingDone when the object cannot wait.
int PSocket::WaitForData(int unconsumedBefore, int waitMs) {
    if (!HasRoutedWindow()) return net::kTransportNothingDone;
    auto unconsumed = [this] { return receiveBuffer.Length - receiveOffset; };
    if (unconsumed() > unconsumedBefore) return net::kTransportOk;
    int result = net::kTransportOk;
    plat::SetWindowTimer(eventWindow, kTimeoutTimerId, static_cast<unsigned>(waitMs < 0 ? 0 : waitMs));
    while (unconsumed() <= unconsumedBefore) {
        if (abortState == pelko::net::kAbortPeerClosed) {
            result = net::kTransportPeerClosed;
            break;
        }
        if (abortState != pelko::net::kAbortNone) {
            result = net::kTransportTimedOut;
            break;
        }
        plat::PumpOneMessage();
    }
    plat::KillWindowTimer(eventWindow, kTimeoutTimerId);
    return result;
}

// Hands out the next buffered line into `output` (cut as ReadString says):
// 1 when there was one, else 0.  With `wholeFragment`, the unterminated rest
// counts as the last line.
int PSocket::TakeLine(char* output, int maxLength, int wholeFragment) {
    int available = receiveBuffer.Length - receiveOffset;
    if (available <= 0) return 0;
    char* start = receiveBuffer.Buffer + receiveOffset;
    char* lf = static_cast<char*>(std::memchr(start, '\n', static_cast<size_t>(available)));
    char* end;
    int next;
    if (lf != nullptr) {
        // The first LF ends the line; a CR right before it is part of the
        // terminator.  Any other CR is data.
        end = (lf > start && lf[-1] == '\r') ? lf - 1 : lf;
        next = static_cast<int>(lf - receiveBuffer.Buffer) + 1;
    } else if (wholeFragment) {
        end = start + available;
        next = receiveBuffer.Length;
    } else {
        return 0;
    }
    *end = '\0';
    CopyLine(output, maxLength, start, static_cast<int>(end - start));
    pelko::net::NoteReceived(*this, output);
    receiveOffset = next;
    if (receiveOffset >= receiveBuffer.Length) {
        receiveOffset = 0;
        receiveBuffer.Clear();
    }
    return 1;
}

// All unconsumed bytes as a new block; the receive buffer is emptied.
char* PSocket::TakeBuffered(int* length, int* status) {
    int n = receiveBuffer.Length - receiveOffset;
    char* block = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    if (block == nullptr) {
        *status = net::kTransportNothingDone;
        return nullptr;
    }
    std::memcpy(block, receiveBuffer.Buffer + receiveOffset, static_cast<size_t>(n));
    block[n] = '\0';
    receiveBuffer.Clear();
    receiveOffset = 0;
    if (length != nullptr) *length = n;
    return block;
}

int PSocket::WriteString(const char* data, int length) {
    if (closing) return net::kTransportNothingDone;
    if (length <= 0) return net::kTransportOk;
    if (data == nullptr) return net::kTransportNothingDone;
    pelko::net::NoteSent(*this, data, length);
    int sent = 0;
    // Bytes still waiting from an earlier call go first: new ones queue
    // behind them so that the stream keeps its order.
    if (sendBuffer.Length - sendOffset <= 0) {
        while (sent < length) {
            long n = pelko::net::TransportSend(socketHandle, data + sent, static_cast<size_t>(length - sent));
            if (n < 0) break;
            sent += static_cast<int>(n);
        }
        if (sent == length) return net::kTransportOk;
        int error = plat::LastSocketError();
        lastError = static_cast<uint32_t>(error);
        if (error != plat::kErrWouldBlock) return error;
    }
    sendBuffer.Add(data + sent, length - sent);
    int total = sendBuffer.Length;
    if (!HasRoutedWindow()) return net::kTransportTimedOut;
    plat::SetWindowTimer(eventWindow, kTimeoutTimerId, static_cast<unsigned>(timeoutMs));
    while (sendBuffer.Length > 0 && abortState == pelko::net::kAbortNone) plat::PumpOneMessage();
    plat::KillWindowTimer(eventWindow, kTimeoutTimerId);
    // Unsent bytes: a time-out, or the peer closed while they waited (which
    // is reported as such, not as a time-out).
    if (sendBuffer.Length > 0)
        return abortState == net::kAbortPeerClosed ? net::kTransportPeerClosed : net::kTransportTimedOut;
    // A write event that met a hard error emptied the buffer before its end:
    // the bytes did not go out, which must not read as success.
    bool failed = sendOffset < total;
    sendOffset = 0;
    if (failed) {
        if (lastError != 0 && lastError != plat::kErrWouldBlock) return static_cast<int>(lastError);
        return net::kTransportPeerClosed;
    }
    return net::kTransportOk;
}

int PSocket::ReadString(char* output, int maxLength) {
    if (output == nullptr || maxLength < 0) return net::kTransportNothingDone;
    output[0] = '\0';
    if (closing) return net::kTransportNothingDone;
    if (TakeLine(output, maxLength, 0)) return net::kTransportOk;
    // Bounds against a peer that sends one endless line: the call as a whole
    // ends at the time-out even while bytes keep coming, and of an
    // unterminated line only what the cut can return is kept.
    const uint64_t started = plat::MonotonicMs();
    // Right after a request the reply is rarely there yet: when the pump will
    // post the read event as soon as it is, the first pass waits for that
    // event instead of trying a receive that would only fail.  (A wait that
    // cannot pump, after a time-out, still takes what already arrived.)
    bool waitFirst = abortState == net::kAbortNone && HasRoutedWindow() && plat::ReadEventArmed(socketHandle);
    for (;;) {
        int pending = receiveBuffer.Length - receiveOffset;
        if (static_cast<long long>(pending) > static_cast<long long>(maxLength) + 2) {
            // The line is longer than maxLength already, so it comes back cut
            // to maxLength - 1 bytes whatever follows; two more are kept so
            // that a CR before the LF still finds the line too long.
            receiveBuffer.Length = receiveOffset + maxLength + 2;
            receiveBuffer.Buffer[receiveBuffer.Length] = '\0';
        }
        const uint64_t elapsed = plat::MonotonicMs() - started;
        if (elapsed > static_cast<uint64_t>(timeoutMs)) {
            pelko::net::SetAbortState(*this, pelko::net::kAbortTimedOut);
            return net::kTransportTimedOut;
        }
        CompactReceiveBuffer();
        int before = receiveBuffer.Length - receiveOffset;
        long n = waitFirst ? -1 : ReceiveIntoBuffer();
        if (n < 0) {
            int error = waitFirst ? static_cast<int>(plat::kErrWouldBlock) : plat::LastSocketError();
            waitFirst = false;
            lastError = static_cast<uint32_t>(error);
            if (error != plat::kErrWouldBlock) return error;
            // Only what is left of the time-out: bytes that trickle in must
            // not restart it.
            int waited = WaitForData(before, timeoutMs - static_cast<int>(elapsed));
            // The peer closed after part of a line: that part is the last line.
            if (waited == net::kTransportPeerClosed && TakeLine(output, maxLength, 1)) return net::kTransportOk;
            if (waited != net::kTransportOk) return waited;
        } else if (n == 0) {
            // The peer closed: the unterminated rest, if any, is the last line.
            return TakeLine(output, maxLength, 1) ? net::kTransportOk : net::kTransportPeerClosed;
        }
        if (TakeLine(output, maxLength, 0)) return net::kTransportOk;
    }
}

char* PSocket::Read(int* length, int* status, int peek) {
    int ignored;
    if (status == nullptr) status = &ignored;
    *status = net::kTransportOk;
    int buffered = receiveBuffer.Length - receiveOffset;
    if (closing && receiveBuffer.Length == 0) {
        *status = net::kTransportNothingDone;
        return nullptr;
    }
    if (peek) {
        char chunk[kReceiveChunk + 1];
        long n = pelko::net::TransportRecv(socketHandle, chunk, kReceiveChunk, plat::kRecvPeek);
        if (n < 0) n = 0;
        int total = buffered + static_cast<int>(n);
        if (total == 0) {
            *status = net::kTransportPeerClosed;
            return nullptr;
        }
        char* block = new (std::nothrow) char[static_cast<size_t>(total) + 1];
        if (block == nullptr) {
            *status = net::kTransportNothingDone;
            return nullptr;
        }
        if (buffered > 0) std::memcpy(block, receiveBuffer.Buffer + receiveOffset, static_cast<size_t>(buffered));
        std::memcpy(block + buffered, chunk, static_cast<size_t>(n));
        block[total] = '\0';
        if (length != nullptr) *length = total;
        return block;
    }
    if (buffered > 0) return TakeBuffered(length, status);

    // Nothing buffered: receive straight into the block handed out.
    receiveBuffer.Clear();
    receiveOffset = 0;
    char* block = new (std::nothrow) char[kBlockChunk + 1];
    if (block == nullptr) {
        *status = net::kTransportNothingDone;
        return nullptr;
    }
    long n = pelko::net::TransportRecv(socketHandle, block, kBlockChunk);
    if (n > 0) {
        block[n] = '\0';
        if (length != nullptr) *length = static_cast<int>(n);
        return block;
    }
    delete[] block;
    if (n == 0) {
        *status = net::kTransportPeerClosed;
        return nullptr;
    }
    int error = plat::LastSocketError();
    lastError = static_cast<uint32_t>(error);
    if (error != plat::kErrWouldBlock) {
        *status = error;
        return nullptr;
    }
    int waited = WaitForData(0, timeoutMs);
    if (waited != net::kTransportOk) {
        *status = waited;
        return nullptr;
    }
    if (receiveBuffer.Length - receiveOffset > 0) return TakeBuffered(length, status);
    *status = net::kTransportPeerClosed;
    return nullptr;
}
