// The charset converter over the system's code-page services: the input
// goes to UTF-16 with the source code page and from there to the target's.
// The names are those the engine passes (codec/charset.cpp); a name with no
// code page here makes an invalid converter.
#include "platform/charset_converter.h"

#include <windows.h>

#include <climits>
#include <cstring>


namespace pelko::platform {

namespace {

constexpr int kUtf16 = 1200;  // not a code page of the conversion calls: the pivot itself

struct CodePageName {
    const char* name;
    int codePage;
};

constexpr CodePageName kCodePages[] = {
    {"UTF-8", 65001},        {"CP932", 932},          {"UTF-16LE", kUtf16},    {"WCHAR_T", kUtf16},
    {"ASCII", 20127},        {"ISO-8859-1", 28591},   {"ISO-8859-2", 28592},   {"ISO-8859-3", 28593},
    {"ISO-8859-4", 28594},   {"ISO-8859-5", 28595},   {"ISO-8859-6", 28596},   {"ISO-8859-7", 28597},
    {"ISO-8859-8", 28598},   {"ISO-8859-9", 28599},   {"ISO-8859-13", 28603},  {"ISO-8859-15", 28605},
    {"CP1250", 1250},        {"CP1251", 1251},        {"CP1252", 1252},        {"CP1253", 1253},
    {"CP1254", 1254},        {"CP1255", 1255},        {"CP1256", 1256},        {"CP1257", 1257},
    {"CP1258", 1258},        {"KOI8-R", 20866},       {"KOI8-U", 21866},       {"GB18030", 54936},
    {"GBK", 936},            {"BIG5", 950},           {"BIG5-HKSCS", 950},     {"CP949", 949},
    {"EUC-KR", 51949},       {"EUC-JP", 20932},       {"ISO-2022-JP", 50220},  {"ISO-2022-KR", 50225},
    {"CP866", 866},          {"UTF-7", 65000},
};

int CodePageOf(const char* name) {
    for (const CodePageName& c : kCodePages)
        if (name != nullptr && _stricmp(name, c.name) == 0) return c.codePage;
    return 0;
}

}  // namespace

CharsetConverter::CharsetConverter(const char* to, const char* from)
    : handle_(nullptr), toCode_(CodePageOf(to)), fromCode_(CodePageOf(from)) {}

CharsetConverter::~CharsetConverter() = default;

bool CharsetConverter::Valid() const { return toCode_ != 0 && fromCode_ != 0; }

void CharsetConverter::Reset() {}

CharsetConverter::Stop CharsetConverter::Convert(const char*& in, size_t& inLeft, std::string& out,
                                                 bool* inexact) {
    if (inLeft == 0) return Stop::Done;
    if (!Valid() || inLeft > INT_MAX / 4) return Stop::Invalid;
    // The whole input at once: the system replaces what it cannot read by
    // its substitute (U+FFFD) and what the target lacks by '?'.
    std::wstring wide;
    if (fromCode_ == kUtf16) {
        wide.assign(reinterpret_cast<const wchar_t*>(in), inLeft / 2);
    } else {
        int n = MultiByteToWideChar(fromCode_, MB_ERR_INVALID_CHARS, in, static_cast<int>(inLeft), nullptr, 0);
        DWORD flags = 0;
        if (n <= 0) {
            if (inexact != nullptr) *inexact = true;
            n = MultiByteToWideChar(fromCode_, 0, in, static_cast<int>(inLeft), nullptr, 0);
        } else {
            flags = MB_ERR_INVALID_CHARS;
        }
        if (n <= 0) return Stop::Invalid;
        wide.resize(static_cast<size_t>(n));
        MultiByteToWideChar(fromCode_, flags, in, static_cast<int>(inLeft), &wide[0], n);
    }
    if (toCode_ == kUtf16) {
        out.append(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
    } else if (!wide.empty()) {
        BOOL usedDefault = FALSE;
        BOOL* used = toCode_ == 65001 || toCode_ == 65000 ? nullptr : &usedDefault;
        int n = WideCharToMultiByte(toCode_, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, used);
        if (n <= 0) return Stop::Invalid;
        size_t base = out.size();
        out.resize(base + static_cast<size_t>(n));
        WideCharToMultiByte(toCode_, 0, wide.data(), static_cast<int>(wide.size()), &out[base], n, nullptr,
                            used);
        if (usedDefault && inexact != nullptr) *inexact = true;
    }
    in += inLeft;
    inLeft = 0;
    return Stop::Done;
}

}  // namespace pelko::platform
