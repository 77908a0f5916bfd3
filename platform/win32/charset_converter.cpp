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
    for (const CodePageName& c : kCodePages) {
        if (name == nullptr || _stricmp(name, c.name) != 0) continue;
        // A system without the GB18030 tables still reads GBK.
        if (c.codePage == 54936 && !IsValidCodePage(54936)) return 936;
        return c.codePage;
    }
    return 0;
}

// Code pages whose conversion takes no substitute flag (the system's rule).
bool TakesNoDefaultFlag(int cp) {
    return cp == 65001 || cp == 65000 || cp == 54936 || cp == 52936 || cp == 42 || (cp >= 50220 && cp <= 50229) ||
           (cp >= 57002 && cp <= 57011);
}

}  // namespace

CharsetConverter::CharsetConverter(const char* to, const char* from)
    : handle_(nullptr), toCode_(CodePageOf(to)), fromCode_(CodePageOf(from)) {}

CharsetConverter::~CharsetConverter() = default;

bool CharsetConverter::Valid() const { return toCode_ != 0 && fromCode_ != 0; }

void CharsetConverter::Reset() {}

namespace {

// The bytes of the character at `p` (`left` bytes there) in code page `cp`.
size_t CharacterBytes(int cp, const unsigned char* p, size_t left) {
    size_t n = 1;
    if (cp == kUtf16) {
        n = left >= 4 && p[1] >= 0xD8 && p[1] <= 0xDB ? 4 : 2;
    } else if (cp == 65001) {
        n = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 1;
    } else if (cp == 54936) {
        n = left >= 4 && p[0] >= 0x81 && left > 1 && p[1] >= 0x30 && p[1] <= 0x39 ? 4 : p[0] >= 0x81 ? 2 : 1;
    } else if (IsDBCSLeadByteEx(static_cast<UINT>(cp), p[0])) {
        n = 2;
    }
    return n < left ? n : left;
}

// `n` bytes in code page `from` as UTF-16; false when any is invalid there.
bool ToWide(int from, const char* in, size_t n, std::wstring& wide) {
    wide.clear();
    if (n == 0) return true;
    if (from == kUtf16) {
        wide.assign(reinterpret_cast<const wchar_t*>(in), n / 2);
        return n % 2 == 0;
    }
    DWORD flags = from == 65000 || from == 42 || (from >= 50220 && from <= 50229) ? 0 : MB_ERR_INVALID_CHARS;
    int count = MultiByteToWideChar(from, flags, in, static_cast<int>(n), nullptr, 0);
    if (count <= 0) return false;
    wide.resize(static_cast<size_t>(count));
    MultiByteToWideChar(from, flags, in, static_cast<int>(n), &wide[0], count);
    return true;
}

// UTF-16 in code page `to`, appended to `out`; false when the code page
// lacks a character (nothing appended then).
bool FromWide(int to, const std::wstring& wide, std::string& out) {
    if (wide.empty()) return true;
    if (to == kUtf16) {
        out.append(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
        return true;
    }
    BOOL usedDefault = FALSE;
    BOOL* used = TakesNoDefaultFlag(to) ? nullptr : &usedDefault;
    int n = WideCharToMultiByte(to, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, used);
    if (n <= 0 || usedDefault) return false;
    size_t base = out.size();
    out.resize(base + static_cast<size_t>(n));
    WideCharToMultiByte(to, 0, wide.data(), static_cast<int>(wide.size()), &out[base], n, nullptr, used);
    return true;
}

}  // namespace

CharsetConverter::Stop CharsetConverter::Convert(const char*& in, size_t& inLeft, std::string& out,
                                                 bool* inexact) {
    if (inLeft == 0) return Stop::Done;
    if (!Valid() || inLeft > INT_MAX / 4) return Stop::Invalid;
    // The whole input at once; when some character does not convert, again
    // one character at a time, to stop at that one as iconv does.
    std::wstring wide;
    if (ToWide(fromCode_, in, inLeft, wide) && FromWide(toCode_, wide, out)) {
        in += inLeft;
        inLeft = 0;
        return Stop::Done;
    }
    (void)inexact;
    while (inLeft > 0) {
        size_t n = CharacterBytes(fromCode_, reinterpret_cast<const unsigned char*>(in), inLeft);
        if (!ToWide(fromCode_, in, n, wide))
            return n < inLeft || fromCode_ == kUtf16 ? Stop::Invalid : Stop::Incomplete;
        if (!FromWide(toCode_, wide, out)) return Stop::Invalid;
        in += n;
        inLeft -= n;
    }
    return Stop::Done;
}

}  // namespace pelko::platform
