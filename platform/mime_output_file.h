// Creation of the files that the mail decoder writes (attachments and
// uuencoded blocks) under names taken from the mail.
#ifndef PELKO_PLATFORM_MIME_OUTPUT_FILE_H
#define PELKO_PLATFORM_MIME_OUTPUT_FILE_H

#include "platform/file.h"

namespace pelko::platform {

// Opens `path` for writing, creating it when missing and emptying it when it
// exists.  A symbolic link in the last component is never followed, and
// anything but a regular file (a folder, a FIFO, a device) is refused.
// Returns kInvalidFile on failure.
FileHandle CreateOutputFile(const char* path);

}  // namespace pelko::platform

#endif
