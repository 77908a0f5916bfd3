// The send log: one time-stamped line per event appended to a text file
// named by the caller, serialised between threads and processes by the
// system-wide named mutex "VOSK42".
//
// Line format: "%06ld %d/%02d/%02d %02d:%02d:%02d.%03d  " (thread id,
// local date and time with milliseconds, two blanks), the entry text, CR LF.
// Example: "001234 2007/03/03 09:05:07.042  end   s x a\r\n".
#ifndef PELKO_CORE_SEND_LOG_H
#define PELKO_CORE_SEND_LOG_H

#include <cstddef>

#include "platform/clock.h"

namespace pelko {

// The line (without CR LF) is built in a buffer of this size; a longer
// entry text is cut to fit.
constexpr size_t kSendLogLineSize = 4096;
// Name of the named mutex that serialises writers of every send log.
constexpr const char* kSendLogMutexName = "VOSK42";
// The mutex is awaited in slices of this length ...
constexpr unsigned kSendLogWaitSliceMs = 500;
// ... for at most this long in all.  A writer holds it only for one open,
// write and close, so a longer wait means a stuck holder: the entry is then
// written without the lock, as it is when the mutex cannot be opened or the
// wait fails.  Even then the line cannot interleave with another, since it
// goes to the end of the file in a single append.
constexpr unsigned kSendLogWaitLimitMs = 5000;

// Formats one log line without its CR LF into `out` (`outSize` bytes, at
// most kSendLogLineSize are used) and returns its length.
size_t FormatSendLogLine(char* out, size_t outSize, long threadId,
                         const platform::LocalTime& time, const char* text);

// Appends one entry for the calling thread at the current local time.
// A `logName` that begins with '>' starts a new log: the file is emptied by
// this write and the '>' is removed from `logName` in place, so that later
// entries written with the same text append.  A log that cannot be opened
// loses the entry silently.  Null or empty names write nothing.
// `waitLimitMs` bounds the wait for the mutex.
void WriteSendLog(char* logName, const char* text,
                  unsigned waitLimitMs = kSendLogWaitLimitMs);

}  // namespace pelko

#endif
