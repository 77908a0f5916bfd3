// PSortMail's list on Windows: fixed global memory, which callers release
// with GlobalFree.
#include "platform/global_memory.h"

#include <windows.h>

namespace pelko::platform {

void* AllocGlobal(size_t size) { return GlobalAlloc(GMEM_FIXED, size); }
void FreeGlobal(void* block) {
    if (block != nullptr) GlobalFree(block);
}

}  // namespace pelko::platform
