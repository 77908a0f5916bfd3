// The rewrite of a prepared message file (the ">#xfr " option of a send
// request): its head fields are filtered and the Subject replaced, and the
// message goes out in DATA form straight from the file, in bounded pieces,
// while it is sent: no copy of it is held in memory or written to a
// temporary file.
#ifndef PELKO_SMTP_TRANSFER_FILE_H
#define PELKO_SMTP_TRANSFER_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace pelko {

class MessageFile;

// A prepared message: head fields that another hop would add or that the
// dialogue writes are dropped (X-Mailer, X-Mail-Agent, Status, To,
// Return-Path, Delivered-To, Message-ID, and every field beginning with one
// of the drop prefixes), the Subject is replaced by the encoded subject when
// there is one, the agent line ends the head, and the body follows with CR
// LF line ends and leading periods doubled.
class TransferMessage {
public:
    TransferMessage() = default;
    TransferMessage(const TransferMessage&) = delete;
    TransferMessage& operator=(const TransferMessage&) = delete;

    // Opens (maps) `source` and checks its head, before anything is sent.
    // 1, or 0 with "transfer file not found" or "invalid transfer file" in
    // `error`.
    int Open(const char* source, char* error);
    // Writes the whole message in DATA form to `out` (which may send each
    // piece to the connection), reading the file front to back and letting
    // go of what it has read, so that memory stays flat whatever the size.
    // False when `out` failed.  The head was checked by Open; `error` gets
    // "invalid transfer file" when the file changed since.
    bool WriteTo(MessageFile& out, const char* encodedSubject, const std::vector<const char*>& dropPrefixes,
                 char* error) const;
    // What WriteTo writes at the least (for SIZE): the body as it stands,
    // which its DATA form only lengthens; the head may lose fields.
    int64_t SizeAtLeast() const { return bodySize_; }

private:
    platform::File file_;
    platform::FileMapping mapping_;
    int64_t bodySize_ = 0;
};

}  // namespace pelko

#endif
