// A system-wide named mutex: an exclusive lock on a lock file of that name in
// the temporary folder.  Each object opens the file itself, so the lock
// works between threads of one process as well as between processes; the
// system releases it when its holder dies.
#ifndef PELKO_PLATFORM_NAMED_MUTEX_H
#define PELKO_PLATFORM_NAMED_MUTEX_H

#include <string>

namespace pelko::platform {

class NamedMutex {
public:
    // Opens (creating when missing) the mutex `name`; valid() tells whether
    // a handle was obtained.  The lock file is opened without following a
    // symbolic link and must be a regular file; any user may take the lock
    // (a read-only descriptor suffices for it).
    explicit NamedMutex(const char* name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool valid() const { return fd_ >= 0; }

    enum class WaitStatus { Acquired, TimedOut, Failed };
    // Waits at most `timeoutMs` for the mutex.  Failed means no handle, or
    // an error other than the mutex being held elsewhere.
    WaitStatus WaitFor(unsigned timeoutMs);
    // Waits at most `timeoutMs` for the mutex; true when it is now held.
    bool Wait(unsigned timeoutMs) { return WaitFor(timeoutMs) == WaitStatus::Acquired; }
    void Release();

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace pelko::platform

#endif
