// Conversions between UTF-8 (the terminal's text, and file names given on a
// command line) and the engine's CP932, for the pelko tool.
#ifndef PELKO_PLATFORM_CODE_PAGE_H
#define PELKO_PLATFORM_CODE_PAGE_H

#include <cstddef>
#include <string>

namespace pelko::platform {

enum class TextEncoding { Utf8, Cp932 };

// Converts `text`; what cannot be converted becomes `bad` (a broken UTF-8
// sequence as a whole), or, with `failure`, ends the conversion with the
// offset of the first such character stored there (npos when all converted).
std::string ConvertText(const std::string& text, TextEncoding to, TextEncoding from, const char* bad,
                        size_t* failure = nullptr);

// The program's arguments as UTF-8 text, in place of the ones main() got
// (here they are UTF-8 already and stay as they are; where the system hands
// programs its code page's text, they are taken again from its wide command
// line, so that no character is lost on the way).
void Utf8Arguments(int& argc, char**& argv);

// Sets a variable of the process's environment (replacing its value).
void SetEnvironmentValue(const char* name, const char* value);

// How far into `path` the process's open handles of that file have read:
// the largest position among them, 0 when the system cannot tell.
long long OpenFilePosition(const char* path);

}  // namespace pelko::platform

#endif
