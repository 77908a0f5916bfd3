#include "cli/terminal_text.h"

#include <errno.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pelko::cli {

namespace {
// Converts `text`; what cannot be converted becomes `bad`, or, with
// `failure`, ends the conversion with its offset stored there.
std::string Convert(const std::string& text, const char* to, const char* from, const char* bad,
                    size_t* failure = nullptr) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string out;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            if (failure != nullptr) {
                *failure = static_cast<size_t>(in - text.data());
                break;
            }
            // An unconvertible or broken sequence: mark it and go on.
            out += bad;
            ++in;
            --inLeft;
            if (errno == EILSEQ) {
                // Skip the rest of a multi-byte UTF-8 sequence.
                while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80 &&
                       std::string(from) == "UTF-8") {
                    ++in;
                    --inLeft;
                }
            }
        }
    }
    iconv_close(cd);
    return out;
}
}  // namespace

std::string Utf8ToSjis(const std::string& text) { return Convert(text, "CP932", "UTF-8", "?"); }

bool Utf8ToSjisStrict(const std::string& text, std::string& out, std::string& problem) {
    size_t failure = std::string::npos;
    out = Convert(text, "CP932", "UTF-8", "?", &failure);
    if (failure == std::string::npos) return true;
    // The character at the failure: valid UTF-8 that CP932 lacks, or a byte
    // that begins no UTF-8 sequence.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data()) + failure;
    size_t left = text.size() - failure;
    size_t n = *p >= 0xF0 && *p <= 0xF4 ? 4 : *p >= 0xE0 ? 3 : *p >= 0xC2 && *p < 0xE0 ? 2 : 0;
    unsigned long code = n == 4 ? *p & 0x07u : n == 3 ? *p & 0x0Fu : *p & 0x1Fu;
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
    return Convert(text, "UTF-8", "CP932", "\xEF\xBF\xBD");
}

std::string PathForEngine(const std::string& utf8) {
    std::string sjis = Utf8ToSjis(utf8);
    return SjisToUtf8(sjis) == utf8 ? sjis : utf8;
}

TextStream::TextStream(Direction direction)
    : cd_(direction == kUtf8ToSjis ? iconv_open("CP932", "UTF-8") : iconv_open("UTF-8", "CP932")),
      growth_(direction == kUtf8ToSjis ? 1 : 3) {}

TextStream::~TextStream() {
    if (cd_ != reinterpret_cast<void*>(-1)) iconv_close(static_cast<iconv_t>(cd_));
}

bool TextStream::Feed(const char* data, size_t length, std::string& out, bool last) {
    if (cd_ == reinterpret_cast<void*>(-1)) return false;
    iconv_t cd = static_cast<iconv_t>(cd_);
    // A CP932 byte becomes at most three UTF-8 bytes, a UTF-8 sequence at most
    // its own length in CP932.
    auto run = [&](char** in, size_t* left) {
        while (*left > 0) {
            size_t at = out.size();
            out.resize(at + *left * growth_ + 16);
            char* o = &out[at];
            size_t room = out.size() - at;
            size_t r = iconv(cd, in, left, &o, &room);
            out.resize(static_cast<size_t>(o - out.data()));
            if (r != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            return errno == EINVAL ? 1 : -1;  // cut at the end, or no such character
        }
        return 0;
    };
    // The character cut by the last piece first: complete it byte by byte.
    while (carried_ > 0) {
        if (length == 0) return !last;
        carry_[carried_++] = *data++;
        --length;
        char* in = carry_;
        size_t left = carried_;
        int r = run(&in, &left);
        if (r < 0) return false;
        if (r == 0) {
            carried_ = 0;
        } else if (carried_ == sizeof carry_) {
            return false;
        }
    }
    char* in = const_cast<char*>(data);
    size_t left = length;
    int r = run(&in, &left);
    if (r < 0) return false;
    if (r > 0) {
        if (last || left >= sizeof carry_) return false;
        std::memcpy(carry_, in, left);
        carried_ = left;
    }
    return !(last && carried_ > 0);
}

std::string ForTerminal(const std::string& utf8, FILE* stream) {
    if (stream == nullptr || !isatty(fileno(stream))) return utf8;
    std::string shown;
    shown.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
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

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

}  // namespace pelko::cli
