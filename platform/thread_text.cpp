#include "platform/thread_text.h"

namespace pelko::platform {

namespace {
// Read for every byte by the Shift_JIS-aware searches: the initial-exec
// model makes that one load, not a call (one byte of the static TLS room
// that the loader keeps for libraries opened later).
#if defined(__ELF__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local bool textUtf8 = false;
}

void SetThreadTextUtf8(bool utf8) { textUtf8 = utf8; }
bool ThreadTextUtf8() { return textUtf8; }

}  // namespace pelko::platform
