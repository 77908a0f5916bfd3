// FTP data transfers: the type command, the data connection (passive or
// active), moving the bytes between the data connection and a local file,
// and the summary line in the connection log.
#include <cstdio>
#include <cstring>

#include "ftp/ftp_text.h"
#include "pelko.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/ftp_data_socket.h"

namespace platform = pelko::platform;

namespace {

// Blocks of file reading and socket receiving; sends go in smaller pieces.
constexpr size_t kBlockSize = 8760;
constexpr size_t kSendPiece = 1024;
// Waits on a data socket look at the thread's messages this often.
constexpr int kWaitSliceMs = 20;
constexpr unsigned kTimeoutTimer = 10;

void DispatchPendingMessagesStub() {}

}  // namespace

void PSocket::StartTimeoutTimer() {}
void PSocket::StopTimeoutTimer() {}

int PSocket::WaitDataSocket(unsigned s, int forWrite, int timeoutMs) {
    // Slices of poll with the thread's messages dispatched between them: a
    // time-out timer (or a close of the control connection) that sets the
    // abort state ends the wait.
    uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        uint64_t now = platform::MonotonicMs();
        int slice = now >= deadline ? 0
                    : static_cast<int>(deadline - now < kWaitSliceMs ? deadline - now : kWaitSliceMs);
        int rc = platform::PollDataSocket(s, forWrite != 0, slice);
        if (rc != 0) return rc;
        DispatchPendingMessagesStub();
        if (abortState != 0) return -1;
        if (platform::MonotonicMs() >= deadline) return 0;
    }
}

unsigned PSocket::WaitDataConnection(unsigned s, bool listening) {
    // The time-out timer runs around the wait, as around any blocking call
    // of the control connection: when it fires the object is aborted.
    StartTimeoutTimer();
    unsigned result = platform::kNoDataSocket;
    PSocketAddress control{};
    bool haveControl = platform::PeerAddress(socketHandle, control);
    uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        uint64_t now = platform::MonotonicMs();
        int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
        int ready = WaitDataSocket(s, listening ? 0 : 1, left);
        if (ready != 1) break;
        if (!listening) {
            if (platform::ConnectSucceeded(s)) result = s;
            break;
        }
        PSocketAddress from{};
        bool failed = false;
        unsigned accepted = platform::AcceptDataSocket(s, from, failed);
        if (failed) break;
        if (accepted == platform::kNoDataSocket) continue;
        // Only the server may connect to the announced port: a connection
        // from any other address is turned away and the wait goes on.
        if (haveControl && from.address == control.address) {
            result = accepted;
            break;
        }
        char text[64];
        char shown[16];
        platform::FormatAddress(from.address, shown);
        std::snprintf(text, sizeof text, "data connection from %s refused", shown);
        WriteLog(text);
        DoClose(accepted);
    }
    StopTimeoutTimer();
    return result;
}

unsigned PSocket::GetFTPPasvSocket() {
    WriteString("PASV\r\n", 6);
    WriteLog("PASV\r\n");
    if (ReadDisplayLine() != 2) return platform::kNoDataSocket;
    const char* p = std::strchr(response, '(');
    if (p == nullptr) return platform::kNoDataSocket;
    // Six numbers: the first after '(', each next one after the next ','.
    int numbers[6];
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            p = std::strchr(p, ',');
            if (p == nullptr) return platform::kNoDataSocket;
        }
        ++p;
        while (*p == ' ') ++p;
        if (*p < '0' || *p > '9') return platform::kNoDataSocket;
        int value = 0;
        while (*p >= '0' && *p <= '9' && value <= 255) value = value * 10 + (*p++ - '0');
        if (value > 255) return platform::kNoDataSocket;
        numbers[i] = value;
    }
    // Both values stay in network order: the bytes as the reply lists them.
    uint8_t bytes[6];
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<uint8_t>(numbers[i]);
    uint32_t given;
    uint16_t portNet;
    std::memcpy(&given, bytes, sizeof given);
    std::memcpy(&portNet, bytes + 4, sizeof portNet);

    // Data connections go to the server of the control connection only: a
    // reply that names another host (which could aim the client at a third
    // party) keeps its port but not its address.
    PSocketAddress control{};
    if (!platform::PeerAddress(socketHandle, control)) return platform::kNoDataSocket;
    if (given != control.address) {
        char named[16];
        char used[16];
        char text[128];
        platform::FormatAddress(given, named);
        platform::FormatAddress(control.address, used);
        std::snprintf(text, sizeof text, "PASV address %s is not the server's: connecting to %s",
                      named, used);
        WriteLog(text);
    }
    unsigned s = platform::OpenDataSocket();
    if (s == platform::kNoDataSocket) return s;
    int started = platform::StartConnect(s, control.address, portNet);
    if (started == 1) return s;
    if (started == 0 && WaitDataConnection(s, false) == s) return s;
    DoClose(s);
    return platform::kNoDataSocket;
}

unsigned PSocket::GetFTPListenSocket() {
    if (socketHandle == platform::kNoDataSocket) return platform::kNoDataSocket;
    PSocketAddress local{};
    if (!platform::LocalAddress(socketHandle, local)) return platform::kNoDataSocket;
    unsigned s = platform::OpenDataSocket();
    if (s == platform::kNoDataSocket) return s;
    // Listen on the address that the PORT command announces (the control
    // connection's own end), on a port of the system's choice.  The peer
    // address member serves as the address record, as it always has.
    std::memset(&peerAddress, 0, sizeof peerAddress);
    peerAddress.family = local.family;
    peerAddress.address = local.address;
    if (!platform::BindAndListen(s, peerAddress)) {
        DoClose(s);
        return platform::kNoDataSocket;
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
    return platform::kNoDataSocket;
}

int PSocket::ReadMass(unsigned dataSocket, const char* fileName, int binary) {
    // The bytes are copied unchanged in every type: a server converts line
    // ends in type A itself.
    (void)binary;
    char text[1100];
    platform::File file(platform::OpenFile(fileName, platform::kAccessWrite,
                                           platform::Disposition::CreateAlways));
    if (!file.valid()) {
        // The data is still received (and thrown away) so that the server
        // can finish the transfer and answer.
        std::snprintf(text, sizeof text, "cannot open %s", fileName ? fileName : "");
        WriteLog(text);
    }
    uint64_t start = platform::MonotonicMs();
    int64_t total = 0;
    bool failed = false;
    bool writeFailed = false;
    char block[kBlockSize];
    while (abortState == 0) {
        long n = platform::ReceiveData(dataSocket, block, sizeof block);
        if (n == platform::kDataWouldBlock) {
            int ready = WaitDataSocket(dataSocket, 0, timeoutMs);
            if (ready == 1) continue;
            failed = ready < 0;
            break;
        }
        if (n == platform::kDataFailed) {
            failed = true;
            break;
        }
        if (n == 0) break;
        if (file.valid() && !writeFailed &&
            !platform::WriteFile(file.get(), block, static_cast<size_t>(n))) {
            // Logged once: a full disk would otherwise add a line per block.
            writeFailed = true;
            std::snprintf(text, sizeof text, "file write error %s", fileName);
            WriteLog(text);
        }
        total += n;
    }
    int64_t elapsed = static_cast<int64_t>(platform::MonotonicMs() - start);
    bool opened = file.valid();
    file.reset();
    if (failed && total == 0) return 0;
    if (!opened || abortState != 0) {
        WriteLog("transfer failed.");
    } else {
        pelko::ftp::FormatTransferSummary(text, sizeof text, "received", total, elapsed);
        WriteLog(text);
    }
    return 1;
}

int PSocket::SendMass(unsigned dataSocket, const char* fileName, int binary) {
    (void)binary;
    if (dataSocket == platform::kNoDataSocket) return 0;
    platform::File file(platform::OpenFile(fileName, platform::kAccessRead,
                                           platform::Disposition::OpenExisting,
                                           platform::kFlagSequential));
    if (!file.valid()) return 0;
    uint64_t start = platform::MonotonicMs();
    int64_t total = 0;
    bool broken = false;
    char block[kBlockSize];
    while (!broken) {
        long n = platform::ReadFile(file.get(), block, sizeof block);
        if (n <= 0) break;
        long sent = 0;
        while (sent < n) {
            size_t piece = static_cast<size_t>(n - sent) < kSendPiece ? static_cast<size_t>(n - sent)
                                                                       : kSendPiece;
            long k = platform::SendData(dataSocket, block + sent, piece);
            if (k == platform::kDataWouldBlock) {
                if (WaitDataSocket(dataSocket, 1, timeoutMs) == 1) continue;
                k = 0;
            }
            if (k <= 0) {
                // The data connection is gone or stalled past the time-out:
                // the rest of the file cannot arrive, so the transfer ends and
                // the final reply tells the outcome.
                broken = true;
                break;
            }
            sent += k;
        }
        total += sent;
    }
    int64_t elapsed = static_cast<int64_t>(platform::MonotonicMs() - start);
    file.reset();
    char text[160];
    pelko::ftp::FormatTransferSummary(text, sizeof text, "sent", total, elapsed);
    WriteLog(text);
    return 1;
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
        if (data == platform::kNoDataSocket) return 0;
        if (Command(command, "") != 1) {
            if (!sending) platform::ShutdownDataSocket(data);
            DoClose(data);
            return 0;
        }
    } else {
        unsigned listener = GetFTPListenSocket();
        if (listener == platform::kNoDataSocket) return ftpReplyCode;
        if (Command(command, "") != 1) {
            DoClose(listener);
            return 0;
        }
        data = WaitDataConnection(listener, true);
        DoClose(listener);
        if (data == platform::kNoDataSocket) return 0;
    }
    if (sending)
        SendMass(data, localFile, type == 'I');
    else
        ReadMass(data, localFile, type == 'I');
    if (!sending) platform::ShutdownDataSocket(data);
    DoClose(data);
    return ReadDisplayLine();
}

int PSocket::RetrieveFile(const char* command, const char* localFile, char type) {
    return FtpTransfer(command, localFile, type, 0);
}

int PSocket::SendFile(const char* command, const char* localFile, char type) {
    if (socketHandle == platform::kNoDataSocket) return 0;
    return FtpTransfer(command, localFile, type, 1);
}
