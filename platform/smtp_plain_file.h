// Whether an open file is a plain (regular) file: the attachment builder
// reads only those, since a device or a pipe may never end or never answer.
#ifndef PELKO_PLATFORM_SMTP_PLAIN_FILE_H
#define PELKO_PLATFORM_SMTP_PLAIN_FILE_H

#include "platform/file.h"

namespace pelko::platform {

// True when `file` is open on a regular file (not a folder, device, FIFO or
// socket).
bool IsPlainFile(FileHandle file);

}  // namespace pelko::platform

#endif
