#include "platform/thread_text.h"

namespace pelko::platform {

namespace {
thread_local bool textUtf8 = false;
}

void SetThreadTextUtf8(bool utf8) { textUtf8 = utf8; }
bool ThreadTextUtf8() { return textUtf8; }

}  // namespace pelko::platform
