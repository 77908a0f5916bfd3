// The progress hooks of FTP transfers, one per PSocket object at most.
//
// The hook's state lives beside the object, in a process-wide table keyed by
// the object's address, as the event-window table does: the exported class
// keeps its data layout.  SetTransferHook enters or frees the object's entry,
// the destructor frees it, and each transfer looks its hook up once, at its
// start, so that the blocks in between cost no lock.
#ifndef PELKO_FTP_TRANSFER_HOOK_H
#define PELKO_FTP_TRANSFER_HOOK_H

#include <cstdint>

#include "pelko.h"

namespace pelko::ftp {

struct TransferHook {
    PTransferHook hook = nullptr;
    void* context = nullptr;

    // Hands the bytes moved so far to the hook, when there is one.
    void Report(int64_t bytesMoved) const {
        if (hook != nullptr) hook(context, bytesMoved);
    }
};

// Enters the hook of `owner` (a null hook frees its entry).
void SetTransferHook(const PSocket* owner, PTransferHook hook, void* context);
// The hook of `owner`, empty when it has none.
TransferHook TransferHookOf(const PSocket* owner);
// Frees the entry of `owner` (if any): called by its destructor.
void ForgetTransferHook(const PSocket* owner);

}  // namespace pelko::ftp

#endif
