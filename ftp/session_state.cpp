// The FTP client's state in a PSocket's extension slot (ftp/session_state.h).
#include "ftp/session_state.h"

#include "net/socket_extension.h"

namespace pelko::ftp {

namespace {

struct SessionState {
    TransferHook hook;
    bool greetingRead = false;
    bool dataProtected = false;
    int securedMode = 0;
};

void Release(PSocket& owner, void* state) {
    // The object goes: a session logged in ends with QUIT first.
    if (owner.ftpLoggedIn == 1) owner.FtpClose();
    delete static_cast<SessionState*>(state);
}

void ConnectionClosed(void* state) {
    auto* s = static_cast<SessionState*>(state);
    s->greetingRead = false;
    s->dataProtected = false;
    s->securedMode = 0;
}

constexpr net::ExtensionKind kFtpState{Release, ConnectionClosed};

SessionState* Find(const PSocket* owner) {
    return static_cast<SessionState*>(net::FindExtension(*owner, kFtpState));
}

SessionState& Kept(PSocket* owner) {
    SessionState* s = Find(owner);
    if (s == nullptr) {
        s = new SessionState;
        net::SetExtension(*owner, kFtpState, s);
    }
    return *s;
}

}  // namespace

void SetTransferHook(PSocket* owner, PTransferHook hook, void* context) {
    if (hook == nullptr && Find(owner) == nullptr) return;
    Kept(owner).hook = TransferHook{hook, context};
}

TransferHook TransferHookOf(const PSocket* owner) {
    const SessionState* s = Find(owner);
    return s != nullptr ? s->hook : TransferHook{};
}

void KeepSessionState(PSocket* owner) { Kept(owner); }

void MarkGreetingRead(PSocket* owner) { Kept(owner).greetingRead = true; }

bool TakeGreetingRead(PSocket* owner) {
    SessionState* s = Find(owner);
    if (s == nullptr || !s->greetingRead) return false;
    s->greetingRead = false;
    return true;
}

void MarkSecured(PSocket* owner, int mode) {
    SessionState& s = Kept(owner);
    s.dataProtected = true;
    s.securedMode = mode;
}

bool DataProtected(const PSocket* owner) {
    const SessionState* s = Find(owner);
    return s != nullptr && s->dataProtected;
}

int SecuredMode(const PSocket* owner) {
    const SessionState* s = Find(owner);
    return s != nullptr ? s->securedMode : 0;
}

}  // namespace pelko::ftp
