// FTP data transfers: the type command, the data connection (passive or
// active), moving the bytes between the data connection and a local file,
// and the summary line in the connection log.
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/staged_file.h"
#include "ftp/ftp_text.h"
#include "ftp/session_state.h"
#include "net/low_speed.h"
#include "net/tls_session.h"
#include "net/socket_internals.h"
#include "net/socket_state.h"
#include "net/window_table.h"
#include "pelko.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/file.h"
#include "platform/socket_wait.h"
#include "platform/socket_api.h"

namespace platform = pelko::platform;
using platform::kInvalidSocket;

namespace {

// Blocks of file reading and socket receiving.  A block read from the file
// is handed to the socket in one call (TCP is a stream: smaller pieces only
// cost calls, the wire carries the same bytes).
constexpr size_t kBlockSize = 8760;
// Blocks of a protected upload: four full TLS records per read and send,
// since every record costs the server a read and a decryption of its own.
constexpr size_t kTlsBlockSize = 4 * 16384;
// Received blocks gathered into one write of the local file.
constexpr size_t kBlocksPerWrite = 8;

// The log text for a local file that cannot be opened.
void CannotOpenText(char* out, size_t size, const char* fileName) {
    std::snprintf(out, size, "cannot open %s", fileName ? fileName : "");
}

}  // namespace

bool PSocket::StartTimeoutTimer() {
    return eventWindow != 0 &&
           platform::SetWindowTimer(eventWindow, pelko::net::kTimeoutTimerId,
                                    static_cast<unsigned>(timeoutMs < 0 ? 0 : timeoutMs));
}

void PSocket::StopTimeoutTimer() {
    if (eventWindow != 0) platform::KillWindowTimer(eventWindow, pelko::net::kTimeoutTimerId);
}

int PSocket::WaitDataSocket(unsigned dataSocket, int forWrite, int waitMs) {
    int ready = platform::WaitSocketFor(
        dataSocket, forWrite ? platform::kWaitWritable : platform::kWaitReadable, waitMs);
    // The thread's messages were dispatched meanwhile: a fired time-out
    // timer or a close of the control connection ends the transfer.
    if (abortState != pelko::net::kAbortNone) return -1;
    return ready;
}

unsigned PSocket::AcceptDataConnection(unsigned listener) {
    // The wait runs under the time-out timer, whose message cancels it and
    // aborts the object, as for any blocking call of the connection.
    if (platform::SetNonBlocking(listener, true) != 0 || !StartTimeoutTimer()) return kInvalidSocket;
    platform::NetAddress control;  // IPv4 or IPv6
    bool haveControl = platform::PeerAddressOf(socketHandle, &control) == 0;
    uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    unsigned accepted = kInvalidSocket;
    while (abortState == pelko::net::kAbortNone) {
        platform::NetAddress from;
        accepted = platform::AcceptFrom(listener, &from);
        if (accepted == kInvalidSocket) {
            uint64_t now = platform::MonotonicMs();
            if (platform::LastSocketError() != platform::kErrWouldBlock || now >= deadline ||
                WaitDataSocket(listener, 0, static_cast<int>(deadline - now)) != 1)
                break;
            continue;
        }
        // Only the server may connect to the announced port: a connection
        // from any other address is turned away and the wait goes on.
        if (haveControl && platform::SameHost(from, control)) break;
        char shown[platform::kAddressTextSize];
        char text[128];
        platform::FormatAddress(from, shown, sizeof shown);
        std::snprintf(text, sizeof text, "data connection from %s refused", shown);
        WriteLog(text);
        DoClose(accepted);
        accepted = kInvalidSocket;
    }
    StopTimeoutTimer();
    if (abortState != pelko::net::kAbortNone && accepted != kInvalidSocket) {
        DoClose(accepted);
        accepted = kInvalidSocket;
    }
    return accepted;
}

unsigned PSocket::GetFTPPasvSocket() {
    if (pelko::net::IsIpv6Socket(socketHandle)) return PSocketInternals::ExtendedPassiveSocket(*this);
    WriteString("PASV\r\n", 6);
    WriteLog("PASV\r\n");
    if (ReadDisplayLine() != 2) return kInvalidSocket;
    const char* p = std::strchr(response, '(');
    if (p == nullptr) return kInvalidSocket;
    // Six numbers: the first after '(', each next one after the next ','.
    uint8_t numbers[6];
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            p = std::strchr(p, ',');
            if (p == nullptr) return kInvalidSocket;
        }
        ++p;
        while (*p == ' ') ++p;
        if (*p < '0' || *p > '9') return kInvalidSocket;
        int value = 0;
        while (*p >= '0' && *p <= '9' && value <= 255) value = value * 10 + (*p++ - '0');
        if (value > 255) return kInvalidSocket;
        numbers[i] = static_cast<uint8_t>(value);
    }
    // Port 0 names no service (a connect there would go to a port of the
    // system's choice): a bad reply like any other malformed one.
    if (numbers[4] == 0 && numbers[5] == 0) {
        WriteLog("PASV reply names port 0");
        return kInvalidSocket;
    }
    // Address and port stay in network order: their bytes as the reply lists them.
    platform::Ipv4SocketAddress target{};
    target.family = platform::kAddressFamilyInternet;
    std::memcpy(&target.address, numbers, 4);
    std::memcpy(&target.port, numbers + 4, 2);

    // Data connections go to the server of the control connection only: a
    // reply that names another host (which would aim the client at a third
    // party) keeps its port but not its address.
    platform::Ipv4SocketAddress control{};
    if (platform::GetPeerName(socketHandle, &control) != 0) return kInvalidSocket;
    if (target.address != control.address) {
        char named[16];
        char used[16];
        char text[128];
        platform::FormatDottedAddress(target.address, named);
        platform::FormatDottedAddress(control.address, used);
        std::snprintf(text, sizeof text, "PASV address %s is not the server's: connecting to %s",
                      named, used);
        WriteLog(text);
        target.address = control.address;
    }
    return PSocketInternals::ConnectDataSocket(*this, platform::Ipv4Address(target.address, target.port));
}

unsigned PSocket::GetFTPListenSocket() {
    if (socketHandle == kInvalidSocket) return kInvalidSocket;
    if (pelko::net::IsIpv6Socket(socketHandle)) return PSocketInternals::ExtendedListenSocket(*this);
    platform::Ipv4SocketAddress local{};
    if (platform::GetSocketName(socketHandle, &local) != 0) return kInvalidSocket;
    unsigned s = platform::OpenTcpSocket();
    if (s == kInvalidSocket) return s;
    // Listen on the address that PORT announces (the control connection's
    // own end) on a port of the system's choice.  The peer address member
    // then holds the listening address.
    platform::Ipv4SocketAddress record{};
    record.family = local.family;
    record.address = local.address;
    const bool listening = platform::Bind(s, record) == 0 && platform::GetSocketName(s, &record) == 0 &&
                           platform::Listen(s, 1) == 0;
    peerAddress = pelko::net::PublicAddress(record);
    if (!listening) {
        DoClose(s);
        return kInvalidSocket;
    }
    // Address and port are in network order: their bytes, high byte first.
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&local.address);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&peerAddress.port);
    char line[64];
    std::snprintf(line, sizeof line, "PORT %d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3], p[0], p[1]);
    int result = Command(line, "");
    if (result == 2) return s;
    ftpReplyCode = result;
    DoClose(s);
    return kInvalidSocket;
}

// Receives the data into `output` (the staged file of `fileName`, or
// kInvalidFile when it could not be made).  Returns 1 after a transfer, 0
// when the data connection failed before any byte came, and -1 when the
// data was drained but the local file could not be made or not all of it
// written (the retrieval then fails).  The bytes are copied unchanged in
// every type: in type A the server converts the line ends itself.
int PSocket::ReadMass(unsigned dataSocket, const char* fileName, intptr_t output) {
    char text[1100];
    const platform::FileHandle file = output;
    const bool opened = file != platform::kInvalidFile;
    if (!opened) {
        // The data is still received (and thrown away) so that the server
        // can finish the transfer and answer.
        CannotOpenText(text, sizeof text, fileName);
        WriteLog(text);
    }
    uint64_t start = platform::MonotonicMs();
    int64_t total = 0;
    bool failed = false;
    bool writeFailed = false;
    // Blocks are received one by one and written to the file a few at a
    // time, and whenever the data connection makes us wait.
    std::unique_ptr<char[]> buffer(new char[kBlockSize * kBlocksPerWrite]);
    size_t held = 0;
    auto flush = [&] {
        if (held > 0 && opened && !writeFailed && !platform::WriteFile(file, buffer.get(), held)) {
            // Logged once: a full disk would otherwise add a line per write.
            writeFailed = true;
            std::snprintf(text, sizeof text, "file write error %s", fileName);
            WriteLog(text);
        }
        held = 0;
    };
    // A data connection that goes silent for a time-out, or moves less than
    // the low-speed minimum in one, ends the retrieval with what was moved.
    // The data did not reach its end then, so the retrieval fails whatever
    // the final reply says: a server answering "226" to a transfer that we
    // cut short must not make a partial file pass for the whole.
    pelko::net::LowSpeedLimit pace(timeoutMs);
    const pelko::ftp::TransferHook progress = pelko::ftp::TransferHookOf(this);
    bool cutShort = false;
    while (abortState == pelko::net::kAbortNone) {
        long n = pelko::net::TransportRecv(dataSocket, buffer.get() + held, kBlockSize);
        if (n < 0 && platform::LastSocketError() == platform::kErrWouldBlock) {
            flush();
            int waitMs = pace.NextWaitMs();
            int ready = pace.TooSlow() ? 0 : WaitDataSocket(dataSocket, 0, waitMs);
            if (ready == 1) continue;
            // A wait that expired at the end of a period short of the
            // minimum was the limit's (the log says so); one that lasted a
            // whole time-out after a good period is a stall.
            if (ready == 0) pace.NextWaitMs();
            failed = ready < 0;
            cutShort = ready == 0;
            break;
        }
        if (n < 0) failed = true;
        if (n <= 0) break;
        pace.Count(n);
        held += static_cast<size_t>(n);
        total += n;
        progress.Report(total);
        if (held + kBlockSize > kBlockSize * kBlocksPerWrite) flush();
    }
    flush();
    int64_t elapsed = static_cast<int64_t>(platform::MonotonicMs() - start);
    if (failed && total == 0) return opened ? 0 : -1;
    if (pace.TooSlow()) {
        std::snprintf(text, sizeof text, "transfer too slow: less than %lld bytes in %d ms",
                      static_cast<long long>(pelko::net::kLowSpeedBytes), timeoutMs);
        WriteLog(text);
    }
    if (!opened || writeFailed || abortState != pelko::net::kAbortNone || cutShort) {
        if (cutShort) {
            pelko::ftp::FormatTransferSummary(text, sizeof text, "received", total, elapsed);
            WriteLog(text);
        }
        WriteLog("transfer failed.");
    } else {
        pelko::ftp::FormatTransferSummary(text, sizeof text, "received", total, elapsed);
        WriteLog(text);
    }
    return opened && !writeFailed && !cutShort ? 1 : -1;
}

// Returns 1 after a transfer, 0 when nothing could be done, and -1 when the
// file could not be read to its end or the data connection stopped taking
// data: the connection is then set to end with a reset, since a clean end
// would tell the server that a shorter file was complete.
int PSocket::SendMass(unsigned dataSocket, const char* fileName, int binary) {
    (void)binary;
    if (dataSocket == kInvalidSocket) return 0;
    platform::File file(platform::OpenFile(fileName, platform::kAccessRead,
                                           platform::Disposition::OpenExisting,
                                           platform::kFlagSequential));
    if (!file.valid()) return 0;
    uint64_t start = platform::MonotonicMs();
    int64_t total = 0;
    bool broken = false;
    const size_t blockSize = pelko::net::HasTls(dataSocket) ? kTlsBlockSize : kBlockSize;
    std::unique_ptr<char[]> buffer(new char[blockSize]);
    char* block = buffer.get();
    pelko::net::LowSpeedLimit pace(timeoutMs);
    const pelko::ftp::TransferHook progress = pelko::ftp::TransferHookOf(this);
    while (!broken) {
        long n = platform::ReadFile(file.get(), block, blockSize);
        if (n < 0) broken = true;
        if (n <= 0) break;
        long sent = 0;
        while (sent < n) {
            // What the last send left of the block, retried from there.
            long k = pelko::net::TransportSend(dataSocket, block + sent, static_cast<size_t>(n - sent));
            if (k < 0 && platform::LastSocketError() == platform::kErrWouldBlock) {
                int waitMs = pace.NextWaitMs();
                if (!pace.TooSlow() && WaitDataSocket(dataSocket, 1, waitMs) == 1) continue;
                k = 0;
            }
            if (k <= 0) {
                // The data connection is gone, stalled past the time-out or
                // took less than the low-speed minimum in one: the rest of
                // the file cannot arrive, so the transfer ends here and the
                // final reply tells the outcome.
                broken = true;
                break;
            }
            pace.Count(k);
            sent += k;
        }
        total += sent;
        progress.Report(total);
    }
    int64_t elapsed = static_cast<int64_t>(platform::MonotonicMs() - start);
    file.reset();
    char text[160];
    pelko::ftp::FormatTransferSummary(text, sizeof text, "sent", total, elapsed);
    WriteLog(text);
    if (!broken) return 1;
    platform::SetLinger(dataSocket, true, 0);
    return -1;
}

int PSocket::FtpTransfer(const char* command, const char* localFile, char type, int sending) {
    if (type != transferType) {
        char typeCommand[16];
        if (type == 'L')
            std::snprintf(typeCommand, sizeof typeCommand, "TYPE L 8");
        else
            std::snprintf(typeCommand, sizeof typeCommand, "TYPE %c", type);
        Command(typeCommand, "");  // its reply is not tested
        transferType = type;
    }
    unsigned data;
    if (passive) {
        data = GetFTPPasvSocket();
        if (data == kInvalidSocket) return 0;
        if (Command(command, "") != 1) {
            if (!sending) platform::Shutdown(data, platform::kShutdownBoth);
            DoClose(data);
            return 0;
        }
    } else {
        unsigned listener = GetFTPListenSocket();
        if (listener == kInvalidSocket) return ftpReplyCode;
        if (Command(command, "") != 1) {
            DoClose(listener);
            return 0;
        }
        data = AcceptDataConnection(listener);
        DoClose(listener);
        if (data == kInvalidSocket || platform::SetNonBlocking(data, true) != 0) {
            DoClose(data);
            return 0;
        }
    }
    // A retrieval writes under a temporary name beside the local file, which
    // takes the final name only once the server has confirmed the whole
    // transfer: a full disk, a cut connection or a refusal leaves no
    // partial file under that name (nor touches a file already there).  A
    // device or a FIFO named by the caller (/dev/null, /dev/stdout) holds
    // no file: it is written directly.
    pelko::StagedFile staged;
    platform::File direct;
    if (!sending) {
        if (platform::GetEntryKind(localFile, true) == platform::EntryKind::Other)
            direct.reset(platform::OpenFile(localFile, platform::kAccessWrite, platform::Disposition::OpenExisting));
        else
            staged.Open(localFile);
    }
    int moved = SecureDataConnection(data) == 0 ? -1
                : sending                       ? SendMass(data, localFile, type == 'I')
                                                : ReadMass(data, localFile, direct.valid() ? direct.get() : staged.handle());
    if (sending && moved == 1) FinishProtectedUpload(data);
    if (!sending) platform::Shutdown(data, platform::kShutdownBoth);
    DoClose(data);
    // The final reply is read in any case, so that the next command gets its
    // own reply; a transfer that did not move the whole file fails whatever
    // the server says.
    int result = ReadDisplayLine();
    if (moved < 0) return 0;
    if (!sending && !direct.valid() && result == 2 && !staged.Commit()) {
        char text[1100];
        CannotOpenText(text, sizeof text, localFile);
        WriteLog(text);
        return 0;
    }
    return result;
}

void PSocket::SetTransferHook(PTransferHook hook, void* context) {
    pelko::ftp::SetTransferHook(this, hook, context);
}

int PSocket::RetrieveFile(const char* command, const char* localFile, char type) {
    return FtpTransfer(command, localFile, type, 0);
}

int PSocket::SendFile(const char* command, const char* localFile, char type) {
    if (socketHandle == kInvalidSocket) return 0;
    // A local file that cannot be read is found before the store command
    // goes out: the server would otherwise replace its file by an empty one.
    platform::File file(platform::OpenFile(localFile, platform::kAccessRead,
                                           platform::Disposition::OpenExisting));
    if (!file.valid()) {
        char text[1100];
        CannotOpenText(text, sizeof text, localFile);
        WriteLog(text);
        return 0;
    }
    file.reset();
    return FtpTransfer(command, localFile, type, 1);
}
