// The engine's charset conversions: what a mail's charset label means (its
// aliases and the name the system's converter gives it), mail text in any
// charset to UTF-8, UTF-8 to a charset, CP932 and UTF-16, the replacement
// rules, and the text of the entry's text mode (codec/text_mode.h).  Every
// conversion of the engine goes through here; the system's converter under
// it is platform/charset_converter.h.
//
// Replacement rules:
//   - reading: a byte sequence that is invalid in its declared charset
//     becomes U+FFFD, one per invalid byte, and the decoding goes on;
//   - CP932 text (the Cp932 mode): a character CP932 cannot hold becomes
//     U+3013 GETA MARK (kGetaMark), visibly a stand-in;
//   - file names in the default mode: such a character becomes '_'.
#ifndef PELKO_CODEC_CHARSET_H
#define PELKO_CODEC_CHARSET_H

#include <cstddef>
#include <string>
#include <string_view>

#include "codec/text_mode.h"

namespace pelko {

// U+3013 GETA MARK in CP932, the stand-in for what CP932 cannot hold.
constexpr char kGetaMark[] = "\x81\xAC";
// U+FFFD in UTF-8, the stand-in for a byte that is invalid in its charset.
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// The system's name for a mail charset label, any case, quotes and blanks
// around it ignored: "utf8" -> "UTF-8", "x-sjis"/"shift_jis"/"windows-31j" ->
// "CP932", "gb2312"/"gbk" -> "GB18030", "ks_c_5601-1987"/"euc-kr" -> "CP949",
// "windows-1252" -> "CP1252", "latin1" -> "ISO-8859-1"; other labels upper-
// cased as they stand.  Empty for an empty label.
std::string SystemCharsetName(std::string_view label);

// True for UTF-8 under any of its labels; for the charsets that mean plain
// ASCII (us-ascii, ascii, an empty label).
bool IsUtf8Label(std::string_view label);
bool IsAsciiLabel(std::string_view label);

bool IsAsciiText(std::string_view text);
bool IsValidUtf8(std::string_view text);

// `bytes` in the charset `label`, as UTF-8.  ISO-2022-JP, EUC-JP and
// Shift_JIS go through the engine's own Japanese conversions; UTF-8 is
// checked, not converted.  An empty or ASCII label, or one the system does
// not know: text that is valid UTF-8 stays, other text is read as CP932
// (raw Japanese mail), ESC sequences as ISO-2022-JP.
std::string Utf8FromCharset(std::string_view bytes, std::string_view label);

// UTF-8 text in the charset `label`.  With `replacement` null the
// conversion is exact: false (out unspecified) at the first character the
// charset lacks, its offset in *failure when given; otherwise each such
// character becomes `replacement` and the result is true.
bool CharsetFromUtf8(std::string_view utf8, std::string_view label, std::string& out,
                     const char* replacement = nullptr, size_t* failure = nullptr);

// CP932 <-> UTF-8 (a byte that is no CP932 character becomes U+FFFD; a
// character CP932 lacks becomes `replacement`).
std::string Utf8FromCp932(std::string_view cp932);
std::string Cp932FromUtf8(std::string_view utf8, const char* replacement = kGetaMark);

// UTF-16 <-> UTF-8 (an invalid sequence on either side becomes U+FFFD).
std::u16string Utf16FromUtf8(std::string_view utf8);
std::string Utf8FromUtf16(const char16_t* units, size_t count);

// Mail text converted for the mode: `bytes` in `label` as UTF-8 (Utf8
// mode) or as CP932 with U+3013 for what it lacks (Cp932 and default modes).
std::string ModeTextFromCharset(std::string_view bytes, std::string_view label, TextMode mode);
// UTF-8 text for the mode, the same way.
std::string ModeTextFromUtf8(std::string_view utf8, TextMode mode);

}  // namespace pelko

#endif
