/*
 * Thin wrappers over malloc and free; blocks come back uninitialised.
 */
#include "platform/global_memory.h"

#include <cstdlib>

namespace pelko::platform {

void* AllocGlobal(size_t size) { return std::malloc(size); }
void FreeGlobal(void* block) { std::free(block); }

}  // namespace pelko::platform
