/*
 * Converts mail text between charsets, with UTF-8 as the meeting point for the general paths. A
 * label is trimmed and looked up in an alias table, and the result picks one of three routes: the
 * engine's own Japanese conversions, which yield CP932, the UTF-8 checker, or the system's
 * converter. Text that is undeclared or in a charset the converter does not know is classified by
 * its bytes. One sequence validator serves the checking, the UTF-16 decoding and the skipping of
 * characters that a target charset lacks. The functions keep no state between calls.
 */
#include "codec/charset.h"

#include <cstring>

#include "codec/iso2022jp.h"
#include "codec/jis_text.h"
#include "core/ascii.h"
#include "pelko.h"
#include "platform/charset_converter.h"

namespace pelko {

namespace {

// One row of the label table. The label is matched without regard to case, while the system name
// is handed to the converter and compared elsewhere exactly, as with "UTF-8", "CP932" and "ASCII",
// so its spelling matters.
struct Alias {
    const char* label;
    const char* system;
};

// Labels that mail carries for charsets the system names otherwise, or
// that a superset reads better (GB2312 mail is GBK in practice, Korean mail
// labelled EUC-KR is CP949, Shift_JIS mail is CP932).
constexpr Alias kAliases[] = {
    {"utf8", "UTF-8"},          {"utf-8", "UTF-8"},           {"x-sjis", "CP932"},
    {"sjis", "CP932"},          {"shift_jis", "CP932"},       {"shift-jis", "CP932"},
    {"x-shift_jis", "CP932"},   {"windows-31j", "CP932"},     {"cp932", "CP932"},
    {"ms932", "CP932"},         {"ms_kanji", "CP932"},        {"gb2312", "GB18030"},
    {"gbk", "GB18030"},         {"x-gbk", "GB18030"},         {"cp936", "GB18030"},
    {"gb18030", "GB18030"},     {"euc-cn", "GB18030"},        {"ks_c_5601-1987", "CP949"},
    {"ks_c_5601", "CP949"},     {"euc-kr", "CP949"},          {"cp949", "CP949"},
    {"x-windows-949", "CP949"}, {"big5", "BIG5-HKSCS"},       {"x-big5", "BIG5-HKSCS"},     {"big5_tw", "BIG5-HKSCS"},
    {"latin1", "ISO-8859-1"},   {"us-ascii", "ASCII"},        {"ascii", "ASCII"},
    {"ansi_x3.4-1968", "ASCII"},
};

// The result is a view into the caller's storage. Quotes and blanks go in any mixture, so a label
// holding nothing else comes back empty and counts as ASCII.
std::string_view Trimmed(std::string_view label) {
    while (!label.empty() && (label.front() == ' ' || label.front() == '\t' || label.front() == '"'))
        label.remove_prefix(1);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t' || label.back() == '"'))
        label.remove_suffix(1);
    return label;
}

bool LabelIs(std::string_view label, const char* name) {
    label = Trimmed(label);
    return EqualNoCase(label.data(), label.size(), name);
}

enum class Japanese { None, Jis, Euc, Sjis };

// Tells which labels take the engine's own conversions. The ISO-2022-JP and EUC-JP spellings are
// listed here because the alias table lacks them.
Japanese JapaneseLabel(std::string_view label) {
    if (LabelIs(label, "iso-2022-jp") || LabelIs(label, "csISO2022JP") || LabelIs(label, "iso-2022-jp-1") ||
        LabelIs(label, "iso-2022-jp-2") || LabelIs(label, "iso-2022-jp-3"))
        return Japanese::Jis;
    if (LabelIs(label, "euc-jp") || LabelIs(label, "x-euc-jp") || LabelIs(label, "eucjp") ||
        LabelIs(label, "cseucpkdfmtjapanese"))
        return Japanese::Euc;
    // Shift_JIS is recognised by its table result, so a new alias for CP932 also sends its label
    // through the Japanese route.
    if (SystemCharsetName(label) == "CP932") return Japanese::Sjis;
    return Japanese::None;
}

// The UTF-8 sequence at text[i] (i < size): its length, 0 when invalid.
size_t Utf8SequenceAt(const unsigned char* s, size_t i, size_t size) {
    unsigned char c = s[i];
    if (c < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    // The lead bytes C0 and C1 are left out because they could only start overlong forms of ASCII
    // characters.
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // The narrowed range of the second byte rejects what the lead byte alone cannot: after E0
        // and F0 overlong forms, after ED the surrogates D800 to DFFF, after F4 values above
        // U+10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below, since a sequence cut off by the end of the text would
    // otherwise be read past its end.
    if (i + n > size) return 0;
    if (s[i + 1] < lo || s[i + 1] > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if ((s[i + k] & 0xC0) != 0x80) return 0;
    return n;
}

// UTF-8 with every invalid byte replaced by U+FFFD.
std::string SanitizedUtf8(std::string_view text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size());
    size_t run = 0;  // start of the valid run not yet copied
    for (size_t i = 0; i < text.size();) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        size_t n = Utf8SequenceAt(s, i, text.size());
        if (n > 0) {
            i += n;
            continue;
        }
        // Copies the valid bytes gathered so far, then steps over one bad byte only, so that the
        // next byte is tried as a new start. For 'a', FF, 'b' this appends "a" and U+FFFD at i = 1
        // and sets run to 2; the "b" follows after the loop.
        out.append(text.data() + run, i - run);
        out += kReplacementUtf8;
        run = ++i;
    }
    // Each replacement leaves run at 1 or more, so 0 means that nothing was invalid and the text
    // can be copied whole.
    if (run == 0) return std::string(text);
    out.append(text.data() + run, text.size() - run);
    return out;
}

// Through the system's converter, each invalid input byte becoming
// `replacement` (or the whole conversion failing when it is null).
bool ConvertWith(const char* to, const char* from, std::string_view text, std::string& out,
                 const char* replacement, size_t* failure) {
    out.clear();
    platform::CharsetConverter converter(to, from);
    if (!converter.Valid()) {
        // A converter that cannot be opened reports offset 0, the same as a failure at the first
        // character.
        if (failure != nullptr) *failure = 0;
        return false;
    }
    out.reserve(text.size() + text.size() / 2);
    const char* in = text.data();
    size_t left = text.size();
    for (;;) {
        bool inexact = false;
        // Convert moves in and left forward as it goes, so after a stop they mark where to resume.
        // The inexact flag is requested only in exact mode, where a conversion that finished
        // inexactly must still fail.
        auto stop = converter.Convert(in, left, out, replacement ? nullptr : &inexact);
        if (stop == platform::CharsetConverter::Stop::Done && !inexact) return true;
        if (replacement == nullptr) {
            if (failure != nullptr) *failure = static_cast<size_t>(in - text.data());
            return false;
        }
        if (stop == platform::CharsetConverter::Stop::Done) return true;
        // The replacement is appended as raw bytes and is not converted, so callers must pass it
        // already encoded in the target charset.
        out += replacement;
        // The input ends inside a character: one replacement stands for the whole remainder.
        if (stop == platform::CharsetConverter::Stop::Incomplete) return true;
        // A character the target lacks: skip its whole UTF-8 sequence.
        size_t skip = 1;
        // Skipping a whole sequence gives one replacement per character instead of one per byte.
        // The comparison is exact, so this works only when the source is passed as "UTF-8"; for
        // other sources a single byte is skipped.
        if (std::strcmp(from, "UTF-8") == 0) {
            size_t n = Utf8SequenceAt(reinterpret_cast<const unsigned char*>(in), 0, left);
            skip = n > 0 ? n : 1;
        }
        if (skip > left) skip = left;
        in += skip;
        left -= skip;
        converter.Reset();
    }
}

// ISO-2022-JP or EUC-JP (Shift_JIS as it is) to CP932 by the engine's own
// conversions, the ones the default mode uses.
std::string SjisFromJapanese(std::string_view bytes, Japanese kind) {
    std::string sjis(bytes);
    if (kind == Japanese::Euc) {
        int n = 0;
        // The returned array belongs to this function and is released below. When it is null, the
        // bytes stay as they came.
        char* converted = EucToSjis(sjis.data(), static_cast<int>(sjis.size()), &n);
        if (converted != nullptr) sjis.assign(converted, static_cast<size_t>(n));
        delete[] converted;
    } else if (kind == Japanese::Jis) {
        JisToSjis(sjis);
    }
    return sjis;
}

std::string Utf8FromJapanese(std::string_view bytes, Japanese kind) {
    return Utf8FromCp932(SjisFromJapanese(bytes, kind));
}

}  // namespace

std::string SystemCharsetName(std::string_view label) {
    label = Trimmed(label);
    for (const Alias& a : kAliases)
        if (EqualNoCase(label.data(), label.size(), a.label)) return a.system;
    std::string name(label);
    // Changes only a to z, independent of the locale. "windows-1252" becomes "WINDOWS-1252" here
    // and "CP1252" in the next step.
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    // windows-125x is CP125x to the converter.
    if (name.compare(0, 8, "WINDOWS-") == 0) name = "CP" + name.substr(8);
    return name;
}

bool IsUtf8Label(std::string_view label) { return SystemCharsetName(label) == "UTF-8"; }

bool IsAsciiLabel(std::string_view label) {
    return Trimmed(label).empty() || SystemCharsetName(label) == "ASCII";
}

// Control characters pass, ESC among them, so seven-bit ISO-2022-JP text counts as ASCII here and
// callers have to look for ESC separately.
bool IsAsciiText(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

bool IsValidUtf8(std::string_view text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        size_t n = Utf8SequenceAt(s, i, text.size());
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string Utf8FromCharset(std::string_view bytes, std::string_view label) {
    // An empty view may have no data at all: memchr must not see it.
    if (bytes.empty() || (IsAsciiText(bytes) && std::memchr(bytes.data(), 0x1B, bytes.size()) == nullptr))
        return std::string(bytes);
    if (IsUtf8Label(label)) return SanitizedUtf8(bytes);
    Japanese japanese = JapaneseLabel(label);
    // Has to precede the system's converter, which would otherwise take the labels for EUC-JP and
    // Shift_JIS too.
    if (japanese != Japanese::None) return Utf8FromJapanese(bytes, japanese);
    std::string out;
    if (!IsAsciiLabel(label)) {
        // With a replacement given, ConvertWith fails only when the converter cannot be opened. An
        // unknown label therefore falls through to the guesses below.
        std::string name = SystemCharsetName(label);
        // The system's converter may pass forms that are no UTF-8 (glibc
        // reads the old five- and six-byte forms under a label it takes for
        // UTF-8, such as "utf8//"): its output is checked like UTF-8 input.
        if (ConvertWith("UTF-8", name.c_str(), bytes, out, kReplacementUtf8, nullptr)) {
            if (IsValidUtf8(out)) return out;  // moved, not copied
            return SanitizedUtf8(out);
        }
    }
    // Undeclared, ASCII or unknown: what the bytes most likely are.
    if (std::memchr(bytes.data(), 0x1B, bytes.size()) != nullptr) return Utf8FromJapanese(bytes, Japanese::Jis);
    // UTF-8 is tried before CP932 because its strict sequence rules seldom fit text of another
    // charset by chance, whereas CP932 accepts many byte pairs.
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return Utf8FromCp932(bytes);
}

bool CharsetFromUtf8(std::string_view utf8, std::string_view label, std::string& out, const char* replacement,
                     size_t* failure) {
    // For a UTF-8 target the replacement and failure arguments are not used: invalid bytes become
    // U+FFFD and the result is true even in exact mode.
    if (IsUtf8Label(label)) {
        out = SanitizedUtf8(utf8);
        return true;
    }
    if (JapaneseLabel(label) == Japanese::Jis) {
        // By way of CP932 and the engine's own ISO-2022-JP conversion, the
        // one its mail is written with.
        std::string sjis;
        // The replacement enters the CP932 text here and passes through the second conversion with
        // it, so for this target it must be given in CP932.
        if (!ConvertWith("CP932", "UTF-8", utf8, sjis, replacement, failure)) return false;
        PCStr jis;
        ToIso2022Jp(sjis.c_str(), jis);
        out.assign(jis.GetBuffer() ? jis.GetBuffer() : "", static_cast<size_t>(jis.GetLength()));
        return true;
    }
    // Unlike in reading, EUC-JP and Shift_JIS are written by the system's converter; only
    // ISO-2022-JP has a path of its own.
    std::string name = SystemCharsetName(label);
    return ConvertWith(name.c_str(), "UTF-8", utf8, out, replacement, failure);
}

std::string Utf8FromCp932(std::string_view cp932) {
    if (IsAsciiText(cp932)) return std::string(cp932);
    std::string out;
    ConvertWith("UTF-8", "CP932", cp932, out, kReplacementUtf8, nullptr);
    return out;
}

std::string Cp932FromUtf8(std::string_view utf8, const char* replacement) {
    if (IsAsciiText(utf8)) return std::string(utf8);
    std::string out;
    // A null replacement selects the geta mark, so exact mode, which null means in
    // CharsetFromUtf8, is never reached from here.
    ConvertWith("CP932", "UTF-8", utf8, out, replacement ? replacement : kGetaMark, nullptr);
    return out;
}

std::u16string Utf16FromUtf8(std::string_view utf8) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8.data());
    std::u16string out;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes: four bytes
    // give two units.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        size_t n = Utf8SequenceAt(s, i, utf8.size());
        if (n == 0) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte; each continuation byte then adds six more.
        char32_t c = n == 1 ? s[i] : n == 2 ? s[i] & 0x1F : n == 3 ? s[i] & 0x0F : s[i] & 0x07;
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (s[i + k] & 0x3F);
        i += n;
        if (c >= 0x10000) {
            // Splits the 20 bits above 0x10000 into a surrogate pair. U+1F600 leaves 0xF600, whose
            // upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string Utf8FromUtf16(const char16_t* units, size_t count) {
    std::string out;
    if (units == nullptr) return out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        // The check of i + 1 keeps a high surrogate at the very end from reading past the units.
        // Only a complete pair consumes two units; after a lone surrogate the next unit is still
        // encoded by itself.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+3013 becomes E3 80 93: the top four bits are 3, the middle six 0 and the low six
            // 0x13.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string ModeTextFromUtf8(std::string_view utf8, TextMode mode) {
    // Copied without a check, so invalid bytes in the argument stay in the result.
    if (mode == TextMode::Utf8) return std::string(utf8);
    return Cp932FromUtf8(utf8, kGetaMark);
}

std::string ModeTextFromCharset(std::string_view bytes, std::string_view label, TextMode mode) {
    if (mode != TextMode::Utf8) {
        // Japanese charsets straight to CP932 with the engine's own
        // conversions, exactly as in the default mode.
        Japanese japanese = JapaneseLabel(label);
        // Going straight to CP932 avoids a round trip through UTF-8 and the replacements it could
        // bring in.
        if (japanese != Japanese::None) return SjisFromJapanese(bytes, japanese);
        if (IsAsciiLabel(label) && (IsAsciiText(bytes) || !IsValidUtf8(bytes)))
            return SjisFromJapanese(bytes, Japanese::Jis);
    }
    // In the CP932 modes, text with an ASCII label that holds valid non-ASCII UTF-8 also arrives
    // here, and is converted as UTF-8 instead of being taken for CP932.
    return ModeTextFromUtf8(Utf8FromCharset(bytes, label), mode);
}

}  // namespace pelko
