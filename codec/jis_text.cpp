#include "codec/jis_text.h"

#include <cstring>
#include <new>

namespace pelko {

namespace {
constexpr char kEsc = 27;
// True when the n bytes at `text` hold an ESC byte (ISO-2022-JP shifts).
bool HasEsc(const char* text, size_t n) { return std::memchr(text, kEsc, n) != nullptr; }
bool IsJisByte(char c) { return c >= 0x21 && c <= 0x7E; }
}  // namespace

uint16_t JisPairToSjis(int first, int second) {
    int low = second + ((first & 1) ? 0x1F : 0x7D);
    if (low >= 0x7F) ++low;
    int high = ((first - 0x21) >> 1) + 0x81;
    if (high > 0x9F) high += 0x40;
    return static_cast<uint16_t>((high * 256 + low) & 0xFFFF);
}

void JisToSjisInPlace(char* text) {
    if (text == nullptr) return;
    bool doubleByte = false;
    size_t i = 0;
    size_t o = 0;
    while (text[i] != '\0') {
        if (text[i] == kEsc) {
            char a = text[i + 1];
            char b = a != '\0' ? text[i + 2] : '\0';
            if (a == '$' && (b == 'B' || b == '@')) {
                doubleByte = true;
                i += 3;
            } else if (a == '(' && (b == 'J' || b == 'B')) {
                doubleByte = false;
                i += 3;
            } else {
                ++i;  // an unknown escape: only the ESC byte goes
            }
            continue;
        }
        // A JIS X 0208 pair is two bytes of 0x21-0x7E.  Any other byte in a
        // double-byte run (an 8-bit byte of a mislabelled text, a line end
        // before a missing ESC ( B, the ESC that should have closed an odd
        // run, the last byte of the text) goes through on its own: the
        // arithmetic would turn it into a NUL that cuts the text, a line end
        // into half a character, or eat the escape.
        if (doubleByte && IsJisByte(text[i]) && IsJisByte(text[i + 1])) {
            uint16_t code = JisPairToSjis(static_cast<unsigned char>(text[i]),
                                          static_cast<unsigned char>(text[i + 1]));
            text[o++] = static_cast<char>(code >> 8);
            text[o++] = static_cast<char>(code & 0xFF);
            i += 2;
            continue;
        }
        text[o++] = text[i++];
    }
    text[o] = '\0';
}

char* EucToSjis(const char* bytes, int length, int* outLength) {
    if (outLength != nullptr) *outLength = 0;
    if (length < 0 || bytes == nullptr) length = 0;
    char* out = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    if (out == nullptr) return nullptr;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
    int i = 0;
    int o = 0;
    while (i < length) {
        unsigned char c = in[i];
        if (c <= 0x7F) {
            out[o++] = static_cast<char>(c);
            ++i;
        } else if (c == 0x8E) {
            // Single shift 2: the half-width katakana byte after it stays.
            if (i + 1 < length) out[o++] = static_cast<char>(in[i + 1]);
            i += 2;
        } else {
            // A first byte with no second byte in the text is dropped.
            if (i + 1 < length) {
                uint16_t code = JisPairToSjis(c & 0x7F, in[i + 1] & 0x7F);
                out[o++] = static_cast<char>(code >> 8);
                out[o++] = static_cast<char>(code & 0xFF);
            }
            i += 2;
        }
    }
    out[o] = '\0';
    if (outLength != nullptr) *outLength = o;
    return out;
}

void JisToSjis(std::string& text) {
    if (!HasEsc(text.c_str(), std::strlen(text.c_str()))) return;
    JisToSjisInPlace(&text[0]);
    text.resize(std::strlen(text.c_str()));
}

size_t JisToSjisSpan(char* text, size_t n) {
    text[n] = '\0';
    size_t head = std::strlen(text);
    if (!HasEsc(text, head)) return n;
    JisToSjisInPlace(text);
    size_t converted = std::strlen(text);
    std::memmove(text + converted, text + head, n - head);
    text[converted + n - head] = '\0';
    return converted + n - head;
}

}  // namespace pelko
