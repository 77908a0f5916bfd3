// The two head lines that the dialogue stamps from the time of sending: the
// Date line and the Message-ID line.
#ifndef PELKO_SMTP_DATE_MESSAGE_ID_H
#define PELKO_SMTP_DATE_MESSAGE_ID_H

#include <cstddef>

#include "platform/clock.h"

namespace pelko {

// The Date line of `now`, "Date: Sun, 04 Mar 2007 09:05:07 +0900\r\n", in a
// buffer of at least 128 bytes.
void FormatDateLine(const platform::LocalTime& now, char* out, size_t size);

// The Message-ID line for an address part at time `now`; `idText` (at least
// `size` bytes) receives the address text with its '@' made '-'.
void FormatMessageId(const char* addressPart, const platform::LocalTime& now, char* line,
                     size_t lineSize, char* idText, size_t size);

}  // namespace pelko

#endif
