#include "platform/mime_output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelko::platform {

FileHandle CreateOutputFile(const char* path) {
    if (path == nullptr || *path == '\0') return kInvalidFile;
    // O_NONBLOCK keeps a planted FIFO from blocking the open; the fstat below
    // then refuses it.  O_TRUNC only applies to a regular file that is
    // opened, so a device or FIFO is not touched.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd;
    do {
        fd = ::open(path, flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kInvalidFile;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        ::close(fd);
        return kInvalidFile;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

}  // namespace pelko::platform
