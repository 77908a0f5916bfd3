#include "imap/imap_mailbox_name.h"

#include <cstdint>
#include <vector>

#include "codec/charset.h"
#include "codec/text_mode.h"

namespace pelko::imap {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int AlphabetValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// The next code point of `s` from `i`, or -1 for a malformed sequence.
long NextCodePoint(const std::string& s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0 || c > 0xF4) return -1;
    long cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    static const long kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return cp;
}

void AppendUtf8(std::string& out, long cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void FlushUnits(std::string& out, std::vector<uint16_t>& units) {
    if (units.empty()) return;
    out.push_back('&');
    uint32_t bits = 0;
    int count = 0;
    for (uint16_t u : units) {
        bits = (bits << 16) | u;
        count += 16;
        while (count >= 6) {
            count -= 6;
            out.push_back(kAlphabet[(bits >> count) & 0x3F]);
        }
    }
    if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
    out.push_back('-');
    units.clear();
}

bool DecodeShifted(const std::string& text, size_t begin, size_t end, std::string& out) {
    uint32_t bits = 0;
    int count = 0;
    std::vector<uint16_t> units;
    for (size_t i = begin; i < end; ++i) {
        int v = AlphabetValue(text[i]);
        if (v < 0) return false;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 16) {
            count -= 16;
            units.push_back(static_cast<uint16_t>(bits >> count));
        }
    }
    // What is left over is padding: fewer than six bits, all zero.
    if (count >= 6 || (bits & ((1u << count) - 1)) != 0 || units.empty()) return false;
    for (size_t k = 0; k < units.size(); ++k) {
        long cp = units[k];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (k + 1 >= units.size() || units[k + 1] < 0xDC00 || units[k + 1] > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++k] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        // Printable ASCII must stand for itself, never be encoded.
        if (cp >= 0x20 && cp <= 0x7E) return false;
        AppendUtf8(out, cp);
    }
    return true;
}

}  // namespace

bool EncodeModifiedUtf7(const std::string& utf8, std::string& out) {
    out.clear();
    std::vector<uint16_t> units;
    for (size_t i = 0; i < utf8.size();) {
        long cp = NextCodePoint(utf8, i);
        if (cp < 0) return false;
        if (cp >= 0x20 && cp <= 0x7E) {
            FlushUnits(out, units);
            out += cp == '&' ? "&-" : std::string(1, static_cast<char>(cp));
        } else if (cp >= 0x10000) {
            units.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(cp));
        }
    }
    FlushUnits(out, units);
    return true;
}

bool DecodeModifiedUtf7(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = text;
            return false;
        }
        if (c != '&') {
            out.push_back(c);
            continue;
        }
        size_t dash = text.find('-', i + 1);
        if (dash == std::string::npos) {
            out = text;
            return false;
        }
        if (dash == i + 1) {
            out.push_back('&');
        } else if (!DecodeShifted(text, i + 1, dash, out)) {
            out = text;
            return false;
        }
        i = dash;
    }
    return true;
}

std::string Utf8FromEngine(const std::string& text) {
    if (EntryTextMode() == TextMode::Utf8) return text;
    return Utf8FromCp932(text);
}

std::string EngineFromUtf8(const std::string& text) { return ModeTextFromUtf8(text, EntryTextMode()); }

}  // namespace pelko::imap
