#include "platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/file_name.h"

namespace pelko::platform {

NamedMutex::NamedMutex(const char* name) {
    if (name == nullptr || *name == '\0') return;
    std::string path = TempFolder() + name;
    // The temporary folder is shared with every user: never follow a link
    // planted under the lock's name, never wait on a FIFO put there, and
    // never change the mode of a file found there.  flock() needs no write
    // access, so a read-only descriptor lets every user share one lock file.
    int fd = WithSystemPath(
        path.c_str(),
        [](const char* p) { return ::open(p, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644); },
        [](int rc) { return rc < 0; });
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

NamedMutex::~NamedMutex() {
    Release();
    if (fd_ >= 0) ::close(fd_);
}

NamedMutex::WaitStatus NamedMutex::WaitFor(unsigned timeoutMs) {
    if (fd_ < 0) return WaitStatus::Failed;
    if (held_) return WaitStatus::Acquired;
    uint64_t deadline = MonotonicMs() + timeoutMs;
    unsigned pause = 1;
    for (;;) {
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return WaitStatus::Acquired;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return WaitStatus::Failed;
        uint64_t now = MonotonicMs();
        if (now >= deadline) return WaitStatus::TimedOut;
        uint64_t left = deadline - now;
        SleepMs(static_cast<unsigned>(left < pause ? left : pause));
        if (pause < 8) pause *= 2;
    }
}

void NamedMutex::Release() {
    if (held_ && fd_ >= 0) flock(fd_, LOCK_UN);
    held_ = false;
}

}  // namespace pelko::platform
