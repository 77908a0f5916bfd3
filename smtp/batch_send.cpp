// The batch loop over the control file: groups, connection reuse, the
// caller's two phases, and the pause between groups.
#include "smtp/batch_send.h"

#include <climits>
#include <cstdio>
#include <string>

#include "core/mapped_file.h"
#include "platform/clock.h"
#include "platform/socket_api.h"
#include "smtp/send_request.h"
#include "smtp/smtp_dialogue.h"

namespace pelko {

const char kErrorControlFile[] = "cannot open control file %s";
const char kErrorLineTooLong[] = "control file line too long";

namespace {

// True when an open connection can carry the next mail: nothing arrived on
// it since the last reply (a server that is about to drop it sends "421" and
// closes) and the peer has not closed it.  Peeking never waits.
bool StillUsable(PSocket& connection) {
    if (connection.abortState != PELKO_ABORT_NONE || connection.receiveBuffer.GetLength() > connection.receiveOffset)
        return false;
    char byte;
    long n = platform::Recv(connection.socketHandle, &byte, 1, platform::kRecvPeek);
    return n < 0 && platform::LastSocketError() == platform::kErrWouldBlock;
}

// Ends a connection: a polite QUIT when it is open (its reply adds nothing,
// so it is not awaited), then the socket is closed, also after a failed
// connect: the next Connect then starts on a new socket.
void EndConnection(PSocket& connection) {
    if (connection.connected != 0) connection.WriteString("QUIT\r\n", 6);
    connection.Close();
}

// The next line into `line` (MappedFile::kLineSize bytes); false at the end.
// A line longer than the reader's 511 bytes keeps its first piece, the rest
// is read past, and `tooLong` is set: sending to a fragment of an address
// would be a wrong mail.
bool NextControlLine(MappedFile& file, char* line, bool& tooLong) {
    const char* text = file.NextLine();
    if (text == nullptr) return false;
    std::snprintf(line, MappedFile::kLineSize, "%s", text);
    tooLong = file.LastLineCut();
    while (file.LastLineCut() && file.NextLine() != nullptr) {
    }
    return true;
}

}  // namespace

int RunBatchSend(const char* server, BatchSendRecord& record, const BatchCallback& callback) {
    // The failure the run leaves is that of its last mail.
    SetLastFailure(kNoFailure);
    const Failure refused{FailureKind::Argument, 0};
    if (record.controlFile == nullptr || record.errorText == nullptr) {
        SetLastFailure(refused);
        return 0;
    }
    if (FileExists(record.controlFile) != 1) {
        SetLastFailure(refused);
        std::string text(kErrorControlFile, sizeof kErrorControlFile - 3);
        text += record.controlFile;
        SetErrorText(record.errorText, text.c_str());
        return 0;
    }
    if (record.groupSize <= 0) record.groupSize = INT32_MAX;

    MappedFile file(record.controlFile);
    char line[MappedFile::kLineSize];
    int count = 0;
    bool stopped = false;
    while (!stopped && !file.AtEnd()) {
        // Again before every group: a size that a callback set to 0 or less
        // would leave every group empty, and the run would never end.
        if (record.groupSize <= 0) record.groupSize = INT32_MAX;
        PSocket connection;
        // What the server announced, kept with the connection for every mail on it.
        SmtpCapabilities capabilities;
        // The group size is read anew for every mail: the callback may change it.
        for (int32_t done = 0; done < record.groupSize; ++done) {
            bool tooLong = false;
            if (!NextControlLine(file, line, tooLong)) break;
            record.currentLine = line;
            if (callback) {
                record.phase = 0;
                if (callback(record) != 0) {
                    stopped = true;
                    break;
                }
            }
            int result = 0;
            if (tooLong) {
                SetErrorText(record.errorText, kErrorLineTooLong);
                SetLastFailure(refused);
            } else {
                if (connection.connected != 0 && !StillUsable(connection)) connection.Close();
                const char* to = callback ? record.to : line;
                bool reachedDialogue = false;
                result = SendRequest(server, to, record.from, record.subject, record.body, record.files,
                                     record.errorText, connection, capabilities, &reachedDialogue);
                // The dialogue may have stopped anywhere (a refused recipient
                // leaves an open envelope, a time-out a half-read reply): the
                // next mail must not go out on it.  A mail that its field
                // checks refused sent nothing: the session goes on.
                if (result == 0 && reachedDialogue) EndConnection(connection);
            }
            record.result = result;
            if (result != 0) ++count;
            if (callback) {
                record.phase = 1;
                if (callback(record) != 0) {
                    stopped = true;
                    break;
                }
            }
        }
        if (connection.connected != 0) EndConnection(connection);
        // No pause once the run is over: a stop or the last line ends it now.
        if (!stopped && !file.AtEnd() && record.pause > 0) platform::SleepMs(static_cast<unsigned>(record.pause));
    }
    record.result = count;
    record.currentLine = nullptr;
    return count;
}

}  // namespace pelko
