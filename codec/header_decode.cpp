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

// What a '=' of the text begins: no encoded word, a word of one of the
// Japanese prefixes above (Base64, always read as Japanese text), or another
// word in B or Q form.
enum class WordKind { None, Japanese, Base64, Quoted };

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


// An encoded word found at a '=': its encoded text [encoded, close), close
// being the '?' of its "?=", and whether its charset is EUC-JP.
struct EncodedWord {
    WordKind kind = WordKind::None;
    bool euc = false;
    const char* encoded = nullptr;
    const char* close = nullptr;
};

// The encoded word that begins at `eq`, a '=' of the text that ends at
// `end`; of kind None when no word begins there.
EncodedWord WordAt(const char* eq, const char* end) {
    EncodedWord word;
    if (PrefixNoCase(eq, kJisPrefix, kJisPrefixLength)) {
        word.kind = WordKind::Japanese;
        word.encoded = eq + kJisPrefixLength;
    } else if (PrefixNoCase(eq, kEucPrefix, kEucPrefixLength)) {
        word.kind = WordKind::Japanese;
        word.encoded = eq + kEucPrefixLength;
        word.euc = true;
    } else if (eq[1] == '?') {
        const char* mark = std::strchr(eq + 2, '?');
        if (mark != nullptr && (mark[1] == 'B' || mark[1] == 'b' || mark[1] == 'Q' || mark[1] == 'q') &&
            mark[2] == '?') {
            word.kind = (mark[1] == 'Q' || mark[1] == 'q') ? WordKind::Quoted : WordKind::Base64;
            word.encoded = mark + 3;
            // EUC-JP in Q form (or a B word not caught above) is still
            // EUC-JP: the engine's text is Shift_JIS.
            word.euc = IsEucCharset(eq + 2, mark);
        }
    }
    word.close = word.encoded != nullptr ? FindInText(word.encoded, end, '?') : nullptr;
    if (word.close == nullptr || word.close[1] != '=') return EncodedWord{};
    return word;
}

// Appends the decoded word as Shift_JIS: EUC-JP converted, ISO-2022-JP
// converted in a Japanese word or wherever the bytes hold an ESC.  The
// decoder is shared by all words of one text.
void AppendDecodedWord(PCStr& out, const EncodedWord& w, Base64Decoder& decoder) {
    char word[kWordBuffer];
    int n;
    if (w.kind == WordKind::Quoted) {
        n = DecodeQuoted(w.encoded, w.close, word, kWordBuffer - 1);
    } else {
        n = decoder.Decode(w.encoded, static_cast<int>(w.close - w.encoded), word, kWordBuffer - 1);
        if (n < 0) n = kWordBuffer - 1;  // a longer word is cut here
    }
    word[n] = '\0';
    if (w.euc) {
        if (char* sjis = EucToSjis(word, n, nullptr)) {
            Append(out, sjis, std::strlen(sjis));
            delete[] sjis;
        }
        return;
    }
    if (w.kind == WordKind::Japanese || std::memchr(word, kEsc, static_cast<size_t>(n)) != nullptr)
        JisToSjisInPlace(word);
    Append(out, word, std::strlen(word));
}

// The CP932 and UTF-8 modes decode through DecodeHeaderWords.
char* ModeHeaderText(const char* text, TextMode mode) {
    std::string decoded = DecodeHeaderWords(text, HeaderTargetOf(mode));
    if (decoded.empty()) return nullptr;
    char* result = new char[decoded.size() + 1];
    std::memcpy(result, decoded.c_str(), decoded.size() + 1);
    return result;
}

}  // namespace

char* DecodeHeaderText(const char* text) {
    if (text == nullptr) return nullptr;
    const TextMode mode = EntryTextMode();
    if (mode != TextMode::Classic) return ModeHeaderText(text, mode);
    PCStr out;
    Base64Decoder decoder;  // shared by all words of this text
    const char* copyFrom = text;
    const char* search = text;
    // After an encoded word: where the white space after it ends.  Only that
    // gap between two encoded words is dropped (RFC 2047); before or after
    // plain text it is part of the text.
    const char* gapEnd = nullptr;
    // What the last '=' examined began.
    WordKind last = WordKind::None;
    const char* const end = text + std::strlen(text);
    while (const char* eq = FindInText(search, end, '=')) {
        const EncodedWord word = WordAt(eq, end);
        last = word.kind;
        if (word.kind == WordKind::None) {
            search = eq + 1;
            continue;
        }
        if (eq == gapEnd) copyFrom = eq;
        Append(out, copyFrom, static_cast<size_t>(eq - copyFrom));
        AppendDecodedWord(out, word, decoder);
        copyFrom = search = word.close + 2;
        gapEnd = SkipWordGap(copyFrom);
    }
    Append(out, copyFrom, std::strlen(copyFrom));
    char* result = out.GetBuffer();
    if (result == nullptr) return nullptr;
    // Raw ISO-2022-JP in the header, outside any encoded word, unless the
    // last '=' examined began a word of another charset.
    const bool rawJis = last == WordKind::None || last == WordKind::Japanese;
    if (rawJis && FindChar(result, kEsc) != nullptr) JisToSjisInPlace(result);
    out.Detach();
    return result;
}

}  // namespace pelko
