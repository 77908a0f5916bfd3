/*
 * Ties a dlopen handle to an object's life, so addresses from Symbol are to be used only while
 * that object exists.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace pelko::platform {

DynamicLibrary::DynamicLibrary(const char* name) : handle_(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* DynamicLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace pelko::platform
