/*
 * Converts text between the UTF-8 of the terminal and the form the engine currently works in, and
 * filters what is shown. One file-wide flag records the engine's mode, and the conversions for the
 * engine consult it, so the mode has to be chosen before text is converted. The fixed UTF-8 and
 * CP932 conversions, and TextStream for text arriving in pieces, do not depend on the flag. Output
 * runs the other way: engine text becomes UTF-8 unless raw bytes are wanted, then loses its
 * control characters if the stream is a terminal.
 */
#include "cli/terminal_text.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pelko.h"
#include "platform/code_page.h"

namespace pelko::cli {

using platform::ConvertText;
using platform::TextEncoding;

namespace {
// Mirrors the mode last given to PSetTextMode, so the two must change together, as in the two Use
// functions below. Until one of them runs, text is converted as for a CP932 engine.
bool engineUtf8 = false;

// The offset of the first byte that begins no valid UTF-8 sequence, npos
// when the text is all UTF-8.
size_t FirstNonUtf8(const std::string& text) {
    size_t failure = std::string::npos;
    // Converting UTF-8 to itself serves only as a check: the result is dropped and the offset of
    // the failure is kept.
    ConvertText(text, TextEncoding::Utf8, TextEncoding::Utf8, "", &failure);
    return failure;
}
}  // namespace

void UseUtf8Engine() {
    PSetTextMode(PELKO_TEXT_UTF8);
    engineUtf8 = true;
}

void UseRawEngine() {
    PSetTextMode(PELKO_TEXT_SPEC);
    engineUtf8 = false;
}

std::string EngineFromUtf8(const std::string& text) { return engineUtf8 ? text : Utf8ToSjis(text); }

bool EngineFromUtf8Strict(const std::string& text, std::string& out, std::string& problem) {
    if (!engineUtf8) return Utf8ToSjisStrict(text, out, problem);
    size_t failure = FirstNonUtf8(text);
    out = text;
    if (failure == std::string::npos) return true;
    char text2[96];
    std::snprintf(text2, sizeof text2, "the byte 0x%02X at offset %zu, which is not UTF-8",
                  static_cast<unsigned char>(text[failure]), failure);
    problem = text2;
    return false;
}

std::string Utf8FromEngine(const std::string& text) {
    // A name the file system holds in Shift_JIS bytes (older files) comes
    // through as those bytes: shown as the CP932 it is.
    if (engineUtf8 && FirstNonUtf8(text) == std::string::npos) return text;
    // In the UTF-8 mode a single bad byte brings the whole text here, so any valid UTF-8 in it is
    // read as CP932 too.
    return SjisToUtf8(text);
}

std::string Utf8ToSjis(const std::string& text) {
    return ConvertText(text, TextEncoding::Cp932, TextEncoding::Utf8, "?");
}

bool Utf8ToSjisStrict(const std::string& text, std::string& out, std::string& problem) {
    size_t failure = std::string::npos;
    out = ConvertText(text, TextEncoding::Cp932, TextEncoding::Utf8, "?", &failure);
    if (failure == std::string::npos) return true;
    // The character at the failure: valid UTF-8 that CP932 lacks, or a byte
    // that begins no UTF-8 sequence.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data()) + failure;
    size_t left = text.size() - failure;
    size_t n = *p >= 0xF0 && *p <= 0xF4 ? 4 : *p >= 0xE0 ? 3 : *p >= 0xC2 && *p < 0xE0 ? 2 : 0;
    // The lead byte gives its low bits and each continuation byte adds six. For E2 82 AC, n is 3
    // and code goes from 0x2 to 0x82 to 0x20AC, shown as U+20AC.
    unsigned long code = n == 4 ? *p & 0x07u : n == 3 ? *p & 0x0Fu : *p & 0x1Fu;
    // Comparing n with the bytes left keeps the loop from reading past the end when the text stops
    // inside a character.
    bool valid = n > 0 && n <= left;
    for (size_t i = 1; valid && i < n; ++i) {
        valid = (p[i] & 0xC0) == 0x80;
        code = code << 6 | (p[i] & 0x3Fu);
    }
    char text2[96];
    if (valid && code >= 0x80) {
        std::snprintf(text2, sizeof text2, "'%s' (U+%04lX), which Shift_JIS (CP932) cannot hold",
                      std::string(reinterpret_cast<const char*>(p), n).c_str(), code);
    } else {
        std::snprintf(text2, sizeof text2, "the byte 0x%02X at offset %zu, which is not UTF-8", *p, failure);
    }
    problem = text2;
    return false;
}

std::string SjisToUtf8(const std::string& text) {
    return ConvertText(text, TextEncoding::Utf8, TextEncoding::Cp932, "\xEF\xBF\xBD");
}

std::string PathForEngine(const std::string& utf8) {
    if (engineUtf8) return utf8;
    std::string sjis = Utf8ToSjis(utf8);
    // The round trip shows whether CP932 holds the path exactly. It catches characters replaced by
    // '?' and also those that would come back as a different character; either would name another
    // file.
    return SjisToUtf8(sjis) == utf8 ? sjis : utf8;
}

size_t TextStream::WholeCharacters() const {
    const size_t size = pending_.size();
    const auto byte = [this](size_t i) { return static_cast<unsigned char>(pending_[i]); };
    if (direction_ == kUtf8ToSjis) {
        // Back over at most three continuation bytes to the last sequence's
        // first byte; the sequence is whole when all its bytes are here.
        size_t i = size;
        while (i > 0 && size - i < 3 && (byte(i - 1) & 0xC0) == 0x80) --i;
        // Nothing but continuation bytes, or no bytes at all: there is no first byte to wait for,
        // so everything is handed on and the conversion reports the error.
        if (i == 0) return size;
        const unsigned char lead = byte(i - 1);
        const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // With "a" E3 81 pending, the lead E3 is at offset 1 and needs three bytes; 1 + 3 exceeds
        // the size 3, so 1 is returned and E3 81 waits for the next piece.
        return i - 1 + need > size ? i - 1 : size;
    }
    // Shift_JIS: a lead byte takes the byte after it, whatever that is.
    size_t i = 0;
    // The scan runs forward from the start because a second byte can itself lie in the lead range,
    // so looking back from the end could not tell the two apart. It relies on pending_ starting at
    // a character, which Feed ensures by erasing whole characters only. For 82 A0 82, i goes 2,
    // then 4, past the size 3, so 2 is returned.
    while (i < size) {
        const unsigned char c = byte(i);
        i += (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
    }
    return i > size ? size - 1 : size;
}

bool TextStream::Feed(const char* data, size_t length, std::string& out, bool last) {
    pending_.append(data, length);
    // On the last piece a cut character is converted as well, so that it fails there instead of
    // being dropped silently.
    const size_t whole = last ? pending_.size() : WholeCharacters();
    if (whole == 0) return true;
    size_t failure = std::string::npos;
    const bool toSjis = direction_ == kUtf8ToSjis;
    out += ConvertText(pending_.substr(0, whole), toSjis ? TextEncoding::Cp932 : TextEncoding::Utf8,
                       toSjis ? TextEncoding::Utf8 : TextEncoding::Cp932, "", &failure);
    // pending_ keeps its bytes on failure, so another Feed would meet the same bad sequence again;
    // false ends the stream.
    if (failure != std::string::npos) return false;
    pending_.erase(0, whole);
    return true;
}

std::string ForTerminal(const std::string& utf8, FILE* stream) {
    if (stream == nullptr || !isatty(fileno(stream))) return utf8;
    std::string shown;
    shown.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Bytes from 0x80 up are not controls by themselves, since they also occur inside ordinary
        // characters such as E3 81 82. Only after C2 do 80 to 9F form a C1 control, and then both
        // bytes become one '?'.
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
            shown += '?';
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            shown += '?';  // U+0080..U+009F, the C1 controls
            ++i;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string EngineTextFor(const std::string& engineText, bool raw, FILE* stream) {
    return ForTerminal(raw ? engineText : Utf8FromEngine(engineText), stream);
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    // For an empty file this insertion sets the failbit of s, which is not tested: the result is
    // an empty `out` and true.
    s << in.rdbuf();
    out = s.str();
    return true;
}

}  // namespace pelko::cli
