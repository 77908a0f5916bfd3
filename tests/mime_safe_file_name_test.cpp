// The names under which attachments are written: never outside the output
// folder, and on Windows never a name the file system refuses or reads as
// something else (a ':' names a stream of another file).
#include <gtest/gtest.h>

#include <string>

#include "mime/body_parts.h"

namespace {

struct Case {
    const char* name;
    const char* safe;
};

TEST(SafeFileName, KeepsTheBaseNameAndReplacesWhatTheFileSystemRefuses) {
    const Case cases[] = {
        {"../../etc/passwd", "passwd"},
        {"..\\..\\boot.ini", "boot.ini"},
        {"..", "noname"},
        {"", "noname"},
        {"tab\there", "tab_here"},
        // 0x83 0x7C is one Shift_JIS character whose second byte is '|',
        // 0x95 0x5C one whose second byte is '\': both stay whole.
        {"\x83\x7C.txt", "\x83\x7C.txt"},
        {"\x95\x5C.txt", "\x95\x5C.txt"},
#ifdef _WIN32
        {"C:evil.exe", "C_evil.exe"},
        {"a|b<c>d\"e?f*g.txt", "a_b_c_d_e_f_g.txt"},
#else
        {"C:evil.exe", "C:evil.exe"},
        {"a|b<c>d\"e?f*g.txt", "a|b<c>d\"e?f*g.txt"},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(pelko::SafeFileName(c.name), c.safe) << c.name;
}

}  // namespace
