// Libraries loaded by name with LoadLibrary (searched where the system
// searches: the program's folder, the system folders, PATH).
#include "platform/dynamic_library.h"

#include <windows.h>

namespace pelko::platform {

DynamicLibrary::DynamicLibrary(const char* name) : handle_(name ? LoadLibraryA(name) : nullptr) {}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::Symbol(const char* name) const {
    return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

}  // namespace pelko::platform
