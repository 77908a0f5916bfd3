// The pelko tool's conversions on Windows: UTF-8 and CP932 through UTF-16
// with MultiByteToWideChar and WideCharToMultiByte, one character at a time
// so that the first character that does not convert is found exactly.
#include "platform/code_page.h"

#include <windows.h>

#include <vector>

#include <cstdlib>

#include "platform/win32/win32_text.h"

namespace pelko::platform {

std::string ConvertText(const std::string& text, TextEncoding to, TextEncoding from, const char* bad,
                        size_t* failure) {
    if (failure != nullptr) *failure = std::string::npos;
    std::string out;
    out.reserve(text.size());
    const UINT target = to == TextEncoding::Utf8 ? CP_UTF8 : win32::kEngineCodePage;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        wchar_t wide[2];
        int units = 0;
        size_t n = from == TextEncoding::Utf8 ? win32::Utf8Character(text, i, wide, units) : win32::Cp932Character(text, i, wide, units);
        char converted[8];
        int got = 0;
        if (n > 0) {
            BOOL usedDefault = FALSE;
            got = WideCharToMultiByte(target, target == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, units, converted,
                                      sizeof converted, nullptr, target == CP_UTF8 ? nullptr : &usedDefault);
            if (usedDefault) got = 0;
        }
        if (got > 0) {
            out.append(converted, static_cast<size_t>(got));
            i += n;
            continue;
        }
        if (failure != nullptr) {
            *failure = i;
            break;
        }
        // An unconvertible or broken sequence: mark it, and skip the rest of
        // a UTF-8 sequence.
        out += bad;
        ++i;
        while (from == TextEncoding::Utf8 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return out;
}

namespace {
struct StartupInfo {
    int newMode;
};
}  // namespace
// The C library's own split of the wide command line (the rules by which
// argv was made).
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand, StartupInfo* info);

void Utf8Arguments(int& argc, char**& argv) {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    StartupInfo info = {0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &info) != 0 || wide == nullptr) return;
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts.clear();
    for (int i = 0; i < count; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &text[0], n, nullptr, nullptr);
        texts.push_back(text);
    }
    pointers.clear();
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
    // The tool writes UTF-8; a console shows it as such.
    SetConsoleOutputCP(CP_UTF8);
}

void SetEnvironmentValue(const char* name, const char* value) { _putenv_s(name, value); }

// The system does not tell other handles' positions by path: the tool's
// progress of a file being sent then shows no bytes until the end.
long long OpenFilePosition(const char*) { return 0; }

}  // namespace pelko::platform
