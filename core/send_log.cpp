/*
 * An entry becomes a complete line on the stack before the mutex is awaited, so under contention
 * lines can reach the file out of time order. The file is then opened, appended to and closed for
 * that one entry. A leading '>' in the caller's name buffer is state shared between calls, so that
 * buffer must be writable.
 */
#include "core/send_log.h"

#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/named_mutex.h"

namespace pelko {

using namespace pelko::platform;

size_t FormatSendLogLine(char* out, size_t outSize, long threadId, const LocalTime& time,
                         const char* text) {
    if (out == nullptr || outSize == 0) return 0;
    if (outSize > kSendLogLineSize) outSize = kSendLogLineSize;
    int n = std::snprintf(out, outSize, "%06ld %d/%02d/%02d %02d:%02d:%02d.%03d  %s", threadId,
                          time.year, time.month, time.day, time.hour, time.minute, time.second,
                          time.millisecond, text != nullptr ? text : "");
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    // snprintf cut a longer entry at the buffer's end.
    return static_cast<size_t>(n) < outSize ? static_cast<size_t>(n) : outSize - 1;
}

void WriteSendLog(char* logName, const char* text, unsigned waitLimitMs) {
    if (logName == nullptr || *logName == '\0') return;
    // The line and its CR LF go out in one write.
    char line[kSendLogLineSize + 2];
    size_t length = FormatSendLogLine(line, kSendLogLineSize, ThreadId(), GetLocalTime(), text);
    // The length is at most 4095 here, so both bytes fit in the two extra places.
    line[length++] = '\r';
    line[length++] = '\n';

    NamedMutex mutex(kSendLogMutexName);
    // One wait is made even when the limit is 0. The last slice is shortened, so a limit of 1200
    // gives 500, 500 and 200; waited never passes the limit and the unsigned subtraction cannot
    // wrap.
    for (unsigned waited = 0; mutex.valid();) {
        unsigned slice = kSendLogWaitSliceMs;
        if (waitLimitMs - waited < slice) slice = waitLimitMs - waited;
        NamedMutex::WaitStatus status = mutex.WaitFor(slice);
        waited += slice;
        if (status != NamedMutex::WaitStatus::TimedOut || waited >= waitLimitMs) break;
    }

    bool fresh = logName[0] == '>';
    if (fresh) std::memmove(logName, logName + 1, std::strlen(logName));  // with its zero
    if (*logName == '\0') return;
    File log(OpenFile(logName, kAccessWrite,
                      fresh ? Disposition::CreateAlways : Disposition::OpenAlways, kFlagAppend));
    if (log.valid()) WriteFile(log.get(), line, length);
    // The mutex is released and closed by its destructor, after the file.
}

}  // namespace pelko
