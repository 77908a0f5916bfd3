#include "platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/file.h"

namespace pelko::platform {

NamedMutex::NamedMutex(const char* name) {
    std::string path = TempFolder() + name;
    // The lock file is shared by every user of the mutex: readable and
    // writable by all, like a named kernel object.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) fchmod(fd_, 0666);
}

NamedMutex::~NamedMutex() {
    Release();
    if (fd_ >= 0) ::close(fd_);
}

bool NamedMutex::Wait(unsigned timeoutMs) {
    if (fd_ < 0) return false;
    if (held_) return true;
    uint64_t deadline = MonotonicMs() + timeoutMs;
    unsigned pause = 1;
    for (;;) {
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        uint64_t now = MonotonicMs();
        if (now >= deadline) return false;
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
