// The connection log of a PSocket: one time-stamped line per entry, written
// by the FTP members (commands with the password masked, reply lines,
// failures, transfer summaries).
#include <cstdio>
#include <cstring>

#include "pelko.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace platform = pelko::platform;

int PSocket::OpenLog(const char* fileName, int append) {
    // A log still open is closed first: overwriting its handle would leak it
    // and keep its file locked against every later writer.
    CloseLog();
    // The file is opened without emptying it and locked against other
    // writers first: a refused second writer must leave the log as it was.
    platform::FileHandle file =
        platform::OpenFile(fileName, platform::kAccessWrite, platform::Disposition::OpenAlways,
                           platform::kFlagDenyWrite);
    if (file == platform::kInvalidFile) return -1;
    logFile = file;
    bool positioned = append ? platform::SeekToEnd(file) : platform::TruncateFile(file);
    return positioned ? 0 : -1;
}

void PSocket::CloseLog() {
    if (logFile != -1) platform::CloseFile(logFile);
    logFile = -1;
}

void PSocket::WriteLog(const char* text) {
    if (logFile == -1) return;
    if (text == nullptr) text = "";
    platform::LocalTime t = platform::GetLocalTime();
    // One write per entry when it fits, so that readers never see half a
    // prefix; longer texts (none of the engine's own are) go in pieces.
    char entry[2048];
    int prefix = std::snprintf(entry, sizeof entry, "%d/%02d/%02d %02d:%02d:%02d  ", t.year,
                               t.month, t.day, t.hour, t.minute, t.second);
    if (prefix < 0) return;
    size_t used = static_cast<size_t>(prefix);
    size_t length = std::strlen(text);
    bool addEnd = length == 0 || text[length - 1] != '\n';
    size_t total = used + length + (addEnd ? 2 : 0);
    if (total <= sizeof entry) {
        std::memcpy(entry + used, text, length);
        used += length;
        if (addEnd) {
            entry[used++] = '\r';
            entry[used++] = '\n';
        }
        platform::WriteFile(logFile, entry, used);
        return;
    }
    platform::WriteFile(logFile, entry, used);
    platform::WriteFile(logFile, text, length);
    if (addEnd) platform::WriteFile(logFile, "\r\n", 2);
}
