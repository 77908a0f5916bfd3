// The allocator of the lists that the engine hands to C callers who release
// them themselves (PSortMail's list and names): the system's fixed global
// memory.  Here that is the C library's malloc (callers free), on Windows
// GlobalAlloc (callers GlobalFree).
#ifndef PELKO_PLATFORM_GLOBAL_MEMORY_H
#define PELKO_PLATFORM_GLOBAL_MEMORY_H

#include <cstddef>

namespace pelko::platform {

// A fixed block of `size` bytes, or null.
void* AllocGlobal(size_t size);
// Releases a block of AllocGlobal (null is allowed).
void FreeGlobal(void* block);

}  // namespace pelko::platform

#endif
