/*
 * Stores the per-thread text mode flag, false (CP932) in a new thread.
 */
#include "platform/thread_text.h"

namespace pelko::platform {

namespace detail {
#if defined(__ELF__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local bool threadTextUtf8 = false;
}  // namespace detail

// Lasts until this thread's next call; other threads keep theirs.
void SetThreadTextUtf8(bool utf8) { detail::threadTextUtf8 = utf8; }

}  // namespace pelko::platform
