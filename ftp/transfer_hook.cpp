// The table of FTP transfer hooks (ftp/transfer_hook.h).
#include "ftp/transfer_hook.h"

#include <mutex>
#include <unordered_map>

namespace pelko::ftp {

namespace {

// Objects may live on several threads: the table is guarded by a lock that
// is never held while a hook runs.  Both are never destroyed, so that a
// PSocket of static storage may still free its entry at exit.
std::mutex& TableLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::unordered_map<const PSocket*, TransferHook>& Table() {
    static auto* table = new std::unordered_map<const PSocket*, TransferHook>;
    return *table;
}

}  // namespace

void SetTransferHook(const PSocket* owner, PTransferHook hook, void* context) {
    std::lock_guard<std::mutex> guard(TableLock());
    if (hook == nullptr) Table().erase(owner);
    else Table()[owner] = TransferHook{hook, context};
}

TransferHook TransferHookOf(const PSocket* owner) {
    std::lock_guard<std::mutex> guard(TableLock());
    auto found = Table().find(owner);
    return found == Table().end() ? TransferHook{} : found->second;
}

void ForgetTransferHook(const PSocket* owner) { SetTransferHook(owner, nullptr, nullptr); }

}  // namespace pelko::ftp
