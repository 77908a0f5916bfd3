// Forced into the test programs built for Windows: the few POSIX calls that
// test code (not the engine) makes for its fixtures, on the C library's
// Windows forms.  The engine itself reaches the system only through
// platform/.
#ifndef PELKO_TESTS_WINDOWS_POSIX_SHIM_H
#define PELKO_TESTS_WINDOWS_POSIX_SHIM_H
#ifdef __cplusplus
#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <system_error>

// Test paths are UTF-8, as on Linux: the folder is made by its wide name
// (a narrow name would be read in the ANSI code page). Like mkdir, a name
// that is already there is a failure.
inline int mkdir(const char* path, int) {
    std::error_code error;
    return std::filesystem::create_directory(std::filesystem::u8path(path), error) && !error ? 0 : -1;
}
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr) return 0;
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
inline struct tm* gmtime_r(const time_t* when, struct tm* out) { return gmtime_s(out, when) == 0 ? out : nullptr; }
#endif
#endif
