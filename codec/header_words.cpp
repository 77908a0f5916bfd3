#include "codec/header_words.h"

#include <cstring>

#include "codec/base64.h"
#include "codec/charset.h"
#include "codec/jis_text.h"
#include "core/ascii.h"

namespace pelko {

namespace {

struct Word {
    std::string_view charset;  // without an RFC 2231 language ("utf-8*en")
    bool quoted = false;       // Q, else B
    std::string_view text;
    size_t end = 0;            // offset after the closing "?="
};

// An encoded word at text[at] ("=?charset?B|Q?text?="): no blanks or '?'
// inside its text, as RFC 2047 asks.
bool WordAt(std::string_view text, size_t at, Word& word) {
    if (at + 1 >= text.size() || text[at] != '=' || text[at + 1] != '?') return false;
    size_t mark = text.find('?', at + 2);
    if (mark == std::string_view::npos || mark == at + 2 || mark + 2 >= text.size() || text[mark + 2] != '?')
        return false;
    char e = text[mark + 1];
    if (e != 'B' && e != 'b' && e != 'Q' && e != 'q') return false;
    size_t close = text.find("?=", mark + 3);
    if (close == std::string_view::npos) return false;
    std::string_view charset = text.substr(at + 2, mark - at - 2);
    for (char c : charset)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
    std::string_view body = text.substr(mark + 3, close - mark - 3);
    for (char c : body)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
    size_t star = charset.find('*');
    word.charset = star == std::string_view::npos ? charset : charset.substr(0, star);
    word.quoted = e == 'Q' || e == 'q';
    word.text = body;
    word.end = close + 2;
    return true;
}

void AppendDecoded(const Word& word, std::string& bytes) {
    if (word.quoted) {
        for (size_t i = 0; i < word.text.size(); ++i) {
            char c = word.text[i];
            if (c == '=' && i + 2 < word.text.size() && HexValue(word.text[i + 1]) >= 0 &&
                HexValue(word.text[i + 2]) >= 0) {
                bytes += static_cast<char>(HexValue(word.text[i + 1]) * 16 + HexValue(word.text[i + 2]));
                i += 2;
            } else {
                bytes += c == '_' ? ' ' : c;
            }
        }
        return;
    }
    Base64Decoder decoder;  // each word is padded on its own
    std::string out(word.text.size() * 3 / 4 + 4, '\0');
    int n = decoder.Decode(word.text.data(), static_cast<int>(word.text.size()), &out[0],
                           static_cast<int>(out.size()));
    if (n > 0) bytes.append(out.data(), static_cast<size_t>(n));
}

// The blank run (and folds) at text[at]: where it ends.
size_t SkipGap(std::string_view text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    return at;
}

// Raw header text, outside encoded words.
std::string PlainText(std::string_view raw, HeaderTarget target) {
    if (IsAsciiText(raw) && std::memchr(raw.data(), 0x1B, raw.size()) == nullptr) return std::string(raw);
    if (target == HeaderTarget::Cp932Name) {
        std::string s(raw);
        JisToSjis(s);
        return s;
    }
    // Raw 8-bit text: UTF-8 when it is valid UTF-8, else CP932 (older
    // Japanese mail); ESC sequences are ISO-2022-JP.
    return CharsetTextFor(raw, "", target);
}

}  // namespace

HeaderTarget HeaderTargetOf(TextMode mode) {
    return mode == TextMode::Utf8 ? HeaderTarget::Utf8 : HeaderTarget::Cp932;
}

std::string CharsetTextFor(std::string_view bytes, std::string_view label, HeaderTarget target) {
    switch (target) {
        case HeaderTarget::Utf8:
            return ModeTextFromCharset(bytes, label, TextMode::Utf8);
        case HeaderTarget::Cp932:
            return ModeTextFromCharset(bytes, label, TextMode::Cp932);
        case HeaderTarget::Cp932Name:
            break;
    }
    // Japanese charsets and undeclared text as the default mode reads them;
    // others converted, '_' for what CP932 lacks.
    std::string sjis = ModeTextFromCharset(bytes, label, TextMode::Classic);
    if (!IsAsciiLabel(label) && SystemCharsetName(label) != "CP932" && sjis.find(kGetaMark) != std::string::npos)
        return Cp932FromUtf8(Utf8FromCharset(bytes, label), "_");
    return sjis;
}

std::string DecodeHeaderWords(std::string_view text, HeaderTarget target) {
    std::string out;
    out.reserve(text.size());
    size_t plainFrom = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t eq = text.find("=?", i);
        if (eq == std::string_view::npos) break;
        Word word;
        if (!WordAt(text, eq, word)) {
            i = eq + 1;
            continue;
        }
        out += PlainText(text.substr(plainFrom, eq - plainFrom), target);
        // This word and the words of the same charset that follow it with
        // only blanks between them: their bytes are one text.
        std::string bytes;
        AppendDecoded(word, bytes);
        std::string_view charset = word.charset;
        size_t end = word.end;
        for (;;) {
            size_t next = SkipGap(text, end);
            Word following;
            if (next >= text.size() || !WordAt(text, next, following)) break;
            if (!EqualNoCase(following.charset.data(), following.charset.size(),
                             std::string(charset).c_str())) {
                // Another charset: the gap still goes.
                out += CharsetTextFor(bytes, charset, target);
                bytes.clear();
                charset = following.charset;
            }
            AppendDecoded(following, bytes);
            end = following.end;
        }
        out += CharsetTextFor(bytes, charset, target);
        plainFrom = i = end;
    }
    out += PlainText(text.substr(plainFrom), target);
    return out;
}

}  // namespace pelko
