// A process-wide set of handles under its own lock: the Windows layer marks
// handles with what the system cannot tell it (a file opened for appending,
// a socket the caller switched to non-blocking mode).  Every call takes the
// lock for that call only.
#ifndef PELKO_PLATFORM_LOCKED_SET_H
#define PELKO_PLATFORM_LOCKED_SET_H

#include <mutex>
#include <unordered_set>

namespace pelko::platform {

template <typename Handle>
class LockedSet {
public:
    bool Contains(Handle handle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return handles_.count(handle) != 0;
    }
    // Enters `handle` when `present`, else takes it out.
    void Mark(Handle handle, bool present) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (present) handles_.insert(handle);
        else handles_.erase(handle);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_set<Handle> handles_;
};

}  // namespace pelko::platform

#endif
