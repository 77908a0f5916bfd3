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

inline int mkdir(const char* path, int) { return _mkdir(path); }
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr) return 0;
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif
#endif
