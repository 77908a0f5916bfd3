// What the FTP client keeps for one PSocket object: the progress hook of its
// transfers and the TLS marks of its control connection.
//
// The state lives in the object's extension slot (net/socket_extension.h),
// since the exported class keeps its data layout.  It is entered by the first
// hook or log-in of the object and released with the object, which then ends
// a logged-in session with QUIT; the TLS marks end with the connection.  Each
// transfer looks its hook up once, at its start, so that the blocks in
// between cost no lock.
#ifndef PELKO_FTP_SESSION_STATE_H
#define PELKO_FTP_SESSION_STATE_H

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

// Enters the hook of `owner` (a null hook ends it).
void SetTransferHook(PSocket* owner, PTransferHook hook, void* context);
// The hook of `owner`, empty when it has none.
TransferHook TransferHookOf(const PSocket* owner);

// Makes sure the object has its state, so that its destruction ends the
// session it is logging in to.
void KeepSessionState(PSocket* owner);

// Marks of the control connection secured with TLS, until it closes: the
// greeting was already read (before AUTH TLS, or under implicit TLS), and
// PROT P was accepted so that data connections must be protected; the
// session was secured with AUTH TLS (mode 1) or implicit TLS (mode 2), which
// a reconnection repeats.
void MarkGreetingRead(PSocket* owner);
bool TakeGreetingRead(PSocket* owner);
void MarkSecured(PSocket* owner, int mode);
bool DataProtected(const PSocket* owner);
int SecuredMode(const PSocket* owner);

}  // namespace pelko::ftp

#endif
