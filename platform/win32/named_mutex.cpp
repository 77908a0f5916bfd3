// The named mutex on Windows: CreateMutex of that name.  The system releases
// it when its holder dies (a wait then reads "abandoned", which still hands
// the mutex over).  The handle is kept in the object's descriptor slot:
// kernel handles are small positive values that 32 bits hold.
#include "platform/named_mutex.h"

#include <windows.h>

#include "platform/win32/win32_text.h"

namespace pelko::platform {

namespace {
HANDLE HandleOf(int slot) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(slot)); }
}  // namespace

NamedMutex::NamedMutex(const char* name) {
    if (name == nullptr || *name == '\0') return;
    HANDLE h = CreateMutexW(nullptr, FALSE, win32::WideOf(name).c_str());
    if (h == nullptr) return;
    intptr_t value = reinterpret_cast<intptr_t>(h);
    if (value <= 0 || value > INT32_MAX) {
        CloseHandle(h);
        return;
    }
    fd_ = static_cast<int>(value);
}

NamedMutex::~NamedMutex() {
    Release();
    if (fd_ >= 0) CloseHandle(HandleOf(fd_));
}

NamedMutex::WaitStatus NamedMutex::WaitFor(unsigned timeoutMs) {
    if (fd_ < 0) return WaitStatus::Failed;
    if (held_) return WaitStatus::Acquired;
    switch (WaitForSingleObject(HandleOf(fd_), timeoutMs)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:
            held_ = true;
            return WaitStatus::Acquired;
        case WAIT_TIMEOUT:
            return WaitStatus::TimedOut;
        default:
            return WaitStatus::Failed;
    }
}

void NamedMutex::Release() {
    if (held_ && fd_ >= 0) ReleaseMutex(HandleOf(fd_));
    held_ = false;
}

}  // namespace pelko::platform
