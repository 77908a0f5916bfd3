/*
 * Empties an open file in two steps, since ftruncate leaves the offset where it was and later
 * writes would start there.
 */
#include "platform/connection_log_file.h"

#include <errno.h>
#include <unistd.h>

namespace pelko::platform {

bool TruncateFile(FileHandle file) {
    if (file == kInvalidFile) return false;
    int fd = static_cast<int>(file);
    int rc;
    do {
        rc = ::ftruncate(fd, 0);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
}

}  // namespace pelko::platform
