// Names of files between the engine and the file system.  The engine's
// text, file names included, is CP932 (Shift_JIS); the file system's names
// here are UTF-8, as every Linux tool shows them.  The file services convert
// at the system call, so that an attachment named in Japanese appears on
// disk under its own name and the path the engine reports opens in a shell.
#ifndef PELKO_PLATFORM_FILE_NAME_H
#define PELKO_PLATFORM_FILE_NAME_H

#include <cerrno>
#include <cstring>
#include <string>

namespace pelko::platform {

// The system's form of an engine path: CP932 converted to UTF-8, one
// '/'-separated name at a time.  In the UTF-8 text mode
// (platform/thread_text.h) names are the system's form already.  ASCII names, and a name that is not valid
// CP932 (so cannot be meant as engine text), keep their bytes.
std::string SystemPath(const char* enginePath);

// The engine's form of a name the system listed: UTF-8 converted to CP932.
// A name that is not valid UTF-8, holds a character CP932 lacks, or would
// not convert back to itself, is returned unchanged.
std::string EngineName(const char* systemName);

// Runs `call` on the system form of `enginePath`.  When that fails because
// the path does not exist (errno ENOENT) and the bytes as given differ from
// it, `call` runs once more on those bytes: a name that was listed without
// conversion (a file named in Shift_JIS bytes, a UTF-8 name with characters
// CP932 lacks) then opens again, as every name the engine lists must.
// `call` takes a const char* and returns a value that `failed` tells apart.
template <class Call, class Failed>
auto WithSystemPath(const char* enginePath, Call call, Failed failed) {
    const std::string system = SystemPath(enginePath);
    auto result = call(system.c_str());
    if (failed(result) && errno == ENOENT && std::strcmp(system.c_str(), enginePath) != 0)
        result = call(enginePath);
    return result;
}

// The same for a call on two paths (a rename): both converted, then, when
// the first is missing, both as given.
template <class Call, class Failed>
auto WithSystemPaths(const char* first, const char* second, Call call, Failed failed) {
    const std::string a = SystemPath(first);
    const std::string b = SystemPath(second);
    auto result = call(a.c_str(), b.c_str());
    if (failed(result) && errno == ENOENT && (a != first || b != second))
        result = call(first, second);
    return result;
}

}  // namespace pelko::platform

#endif
