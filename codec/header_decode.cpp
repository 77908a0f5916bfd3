// Header decoding: RFC 2047 encoded words, and raw Japanese text in a
// header, to the engine's text.
#include "codec/header_decode.h"

#include <cstring>

#include "codec/base64.h"
#include "codec/header_words.h"
#include "codec/jis_text.h"
#include "codec/text_mode.h"
#include "core/ascii.h"
#include "core/text_growth.h"
#include "core/text.h"
#include "pelko.h"

namespace pelko {

namespace {

constexpr char kEsc = 0x1B;
constexpr char kJisPrefix[] = "=?ISO-2022-JP?B?";
constexpr char kEucPrefix[] = "=?euc-jp?B?";
constexpr size_t kJisPrefixLength = sizeof kJisPrefix - 1;
constexpr size_t kEucPrefixLength = sizeof kEucPrefix - 1;
// Decoded bytes of one encoded word, and its terminating zero.
constexpr int kWordBuffer = 512;

enum class WordKind { Plain, Base64, Quoted };

// The value of one hexadecimal digit of a Q-encoded "=XY", modulo 256.  Not
// core's HexValue: bytes that are no digits go through the same arithmetic
// instead of being refused, so a malformed "=XY" still yields one byte.
unsigned LenientHexValue(unsigned char c) {
    if (c <= '9') return (c - 48u) & 0xFF;
    if (c <= 'F') return (c - 55u) & 0xFF;
    return (c - 87u) & 0xFF;
}

// Q decoding of [text, end) into out (room for limit bytes); returns the
// count.  A '=' without two bytes after it inside the word stays as it is.
int DecodeQuoted(const char* text, const char* end, char* out, int limit) {
    int n = 0;
    while (text < end && n < limit) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c == '=' && end - text >= 3) {
            unsigned v = (LenientHexValue(static_cast<unsigned char>(text[1])) << 4) |
                         LenientHexValue(static_cast<unsigned char>(text[2]));
            out[n++] = static_cast<char>(v & 0xFF);
            text += 3;
            continue;
        }
        out[n++] = c == '_' ? ' ' : static_cast<char>(c);
        ++text;
    }
    return n;
}

// Skips the blanks after an encoded word, and a folded line break (CR LF or
// LF followed by a blank), which RFC 2047 treats like a blank: the gap that
// goes when another encoded word follows it.
const char* SkipWordGap(const char* p) {
    for (;;) {
        if (*p == ' ' || *p == '\t') {
            ++p;
        } else if (p[0] == '\r' && p[1] == '\n' && (p[2] == ' ' || p[2] == '\t')) {
            p += 3;
        } else if (p[0] == '\n' && (p[1] == ' ' || p[1] == '\t')) {
            p += 2;
        } else {
            return p;
        }
    }
}

// Appends through ReserveRoom: a field may hold many thousands of words.
void Append(PCStr& out, const char* text, size_t length) {
    if (length == 0) return;
    if (length > 0x7fffffffu) throw static_cast<char*>(const_cast<char*>("PCStr out of space"));
    ReserveRoom(out, length);
    out.Add(text, static_cast<int>(length));
}

// The double-byte-aware search of FindChar over [from, end), end being the
// text's terminating zero.  FindChar measures the whole text on every call,
// which a field with many '=' would pay for once per candidate.
const char* FindInText(const char* from, const char* end, char c) {
    const size_t n = static_cast<size_t>(end - from);
    for (size_t i = 0; i < n; ++i) {
        if (from[i] == c) return from + i;
        if (IsLeadByte(static_cast<unsigned char>(from[i]))) ++i;  // never match a trail byte
    }
    return nullptr;
}

bool IsEucCharset(const char* name, const char* end) {
    return EqualNoCase(name, static_cast<size_t>(end - name), "euc-jp");
}

}  // namespace

char* DecodeHeaderText(const char* text) {
    if (text == nullptr) return nullptr;
    const TextMode mode = EntryTextMode();
    if (mode != TextMode::Classic) {
        std::string decoded = DecodeHeaderWords(text, HeaderTargetOf(mode));
        if (decoded.empty()) return nullptr;
        char* result = new char[decoded.size() + 1];
        std::memcpy(result, decoded.c_str(), decoded.size() + 1);
        return result;
    }
    PCStr out;
    Base64Decoder decoder;  // shared by all words of this text
    char word[kWordBuffer];
    const char* copyFrom = text;
    const char* search = text;
    // After an encoded word: where the white space after it ends.  Only that
    // gap between two encoded words is dropped (RFC 2047); before or after
    // plain text it is part of the text.
    const char* gapEnd = nullptr;
    WordKind kind = WordKind::Plain;
    const char* const end = text + std::strlen(text);
    while (const char* eq = FindInText(search, end, '=')) {
        kind = WordKind::Plain;
        bool euc = false;
        const char* encoded = nullptr;
        if (PrefixNoCase(eq, kJisPrefix, kJisPrefixLength)) {
            encoded = eq + kJisPrefixLength;
        } else if (PrefixNoCase(eq, kEucPrefix, kEucPrefixLength)) {
            encoded = eq + kEucPrefixLength;
            euc = true;
        } else if (eq[1] == '?') {
            const char* mark = std::strchr(eq + 2, '?');
            if (mark != nullptr && (mark[1] == 'B' || mark[1] == 'b' || mark[1] == 'Q' || mark[1] == 'q') &&
                mark[2] == '?') {
                kind = (mark[1] == 'Q' || mark[1] == 'q') ? WordKind::Quoted : WordKind::Base64;
                encoded = mark + 3;
                // EUC-JP in Q form (or a B word not caught above) is still
                // EUC-JP: the engine's text is Shift_JIS.
                euc = IsEucCharset(eq + 2, mark);
            }
        }
        const char* close = encoded != nullptr ? FindInText(encoded, end, '?') : nullptr;
        if (close == nullptr || close[1] != '=') {
            kind = WordKind::Plain;
            search = eq + 1;
            continue;
        }
        if (eq == gapEnd) copyFrom = eq;
        Append(out, copyFrom, static_cast<size_t>(eq - copyFrom));
        int n;
        if (kind == WordKind::Quoted) {
            n = DecodeQuoted(encoded, close, word, kWordBuffer - 1);
        } else {
            n = decoder.Decode(encoded, static_cast<int>(close - encoded), word, kWordBuffer - 1);
            if (n < 0) n = kWordBuffer - 1;  // a longer word is cut here
        }
        word[n] = '\0';
        if (euc) {
            if (char* sjis = EucToSjis(word, n, nullptr)) {
                Append(out, sjis, std::strlen(sjis));
                delete[] sjis;
            }
        } else {
            if (kind == WordKind::Plain || std::memchr(word, kEsc, static_cast<size_t>(n)) != nullptr)
                JisToSjisInPlace(word);
            Append(out, word, std::strlen(word));
        }
        copyFrom = search = close + 2;
        gapEnd = SkipWordGap(copyFrom);
    }
    Append(out, copyFrom, std::strlen(copyFrom));
    char* result = out.GetBuffer();
    if (result == nullptr) return nullptr;
    // Raw ISO-2022-JP in the header, outside any encoded word.
    if (kind == WordKind::Plain && FindChar(result, kEsc) != nullptr) JisToSjisInPlace(result);
    out.Detach();
    return result;
}

}  // namespace pelko
