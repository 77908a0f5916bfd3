#include "platform/file_name.h"

#include "platform/charset_converter.h"
#include "platform/thread_text.h"

namespace pelko::platform {

namespace {

bool IsAscii(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        if (*p >= 0x80) return false;
    return true;
}

// The whole of `text` in the code set `to`, or false when any byte sequence
// is invalid, incomplete or has no form there: a name is converted whole or
// not at all, never patched.
bool ConvertExactly(const char* text, const char* to, const char* from, std::string& out) {
    CharsetConverter converter(to, from);
    if (!converter.Valid()) return false;
    const char* in = text;
    size_t inLeft = std::strlen(text);
    out.clear();
    // glibc counts characters it replaced by a substitute: none may be.
    bool inexact = false;
    return converter.Convert(in, inLeft, out, &inexact) == CharsetConverter::Stop::Done && !inexact;
}

// Keeps errno as the caller's system call left it.
struct ErrnoKeeper {
    int saved = errno;
    ~ErrnoKeeper() { errno = saved; }
};

}  // namespace

std::string SystemPath(const char* enginePath) {
    if (enginePath == nullptr) return std::string();
    if (IsAscii(enginePath) || ThreadTextUtf8()) return enginePath;
    ErrnoKeeper keep;
    // Component by component ('/' is never the second byte of a CP932
    // character), so that a name that is not CP932 in a Japanese folder
    // keeps its bytes while the folder's name converts.
    std::string path = enginePath;
    std::string result, component, converted;
    result.reserve(path.size() * 3 / 2);
    for (size_t from = 0; from <= path.size();) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        component.assign(path, from, slash - from);
        if (IsAscii(component.c_str()) ||
            !ConvertExactly(component.c_str(), "UTF-8", "CP932", converted))
            converted = component;
        result += converted;
        if (slash < path.size()) result += '/';
        from = slash + 1;
    }
    return result;
}

std::string EngineName(const char* systemName) {
    if (systemName == nullptr) return std::string();
    if (IsAscii(systemName) || ThreadTextUtf8()) return systemName;
    ErrnoKeeper keep;
    // Only a name that converts back to itself: CP932 holds a few one-way
    // forms (U+00A5 becomes '\'), and a name so changed would name
    // another file when the engine opens it again.
    std::string converted, back;
    if (ConvertExactly(systemName, "CP932", "UTF-8", converted) &&
        ConvertExactly(converted.c_str(), "UTF-8", "CP932", back) && back == systemName)
        return converted;
    return systemName;
}

}  // namespace pelko::platform
