// The benchmark programs that call the engine's C entries load libpelko.so
// at run time, so that one program can measure any build of the engine
// (bench/compare_all.sh measures an older build beside the current one).
#ifndef PELKO_BENCH_ENGINE_LOADER_H
#define PELKO_BENCH_ENGINE_LOADER_H

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pelko::bench {

// The C entries the programs call (include/pelko.h).
using SendMailEntry = int (*)(const char*, const char*, const char*, const char*, const char*,
                              const char*, char*);
using Pop3Entry = int (*)(const char*, const char*, const char*, const char*, const char*, intptr_t*, char*);
using FreeArrayEntry = int (*)(intptr_t*);

// ../libpelko.so beside this program (build-*/bench/..).
inline std::string DefaultEngine() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "libpelko.so";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/')) + "/../libpelko.so";
}

// The entry `name` of the engine at `path` (DefaultEngine() when empty), or
// null with the reason on standard error.
template <typename Entry>
Entry LoadEntry(std::string path, const char* name) {
    if (path.empty()) path = DefaultEngine();
    void* library = dlopen(path.c_str(), RTLD_NOW);
    void* entry = library != nullptr ? dlsym(library, name) : nullptr;
    if (entry == nullptr) std::fprintf(stderr, "cannot load %s from %s: %s\n", name, path.c_str(), dlerror());
    return reinterpret_cast<Entry>(entry);
}

}  // namespace pelko::bench

#endif
