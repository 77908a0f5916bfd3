#include "codec/jis_text.h"

#include <cstring>

#include "codec/header_decode.h"

namespace pelko {

namespace {
constexpr char kEsc = 27;
// True when the n bytes at `text` hold an ESC byte (ISO-2022-JP shifts).
bool HasEsc(const char* text, size_t n) { return std::memchr(text, kEsc, n) != nullptr; }
}  // namespace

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
