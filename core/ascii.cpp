#include "core/ascii.h"

#include <cstring>

namespace pelko {

bool EqualNoCase(const char* text, size_t n, const char* word) {
    // Equal lengths are settled first, so the loop stays inside both texts.
    if (std::strlen(word) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (LowerAscii(static_cast<unsigned char>(text[i])) !=
            LowerAscii(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// An empty prefix matches any text; a text that ends before the prefix doesn't match.
bool StartsNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix)
        if (*text == '\0' || LowerAscii(static_cast<unsigned char>(*text)) !=
                                 LowerAscii(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

bool PrefixNoCase(const char* text, const char* word, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (LowerAscii(static_cast<unsigned char>(text[i])) !=
            LowerAscii(static_cast<unsigned char>(word[i])))
            return false;
        // The bytes just compared equal, so word ends here too; reading on would pass both
        // terminators.
        if (text[i] == '\0') return true;  // both ended together
    }
    return true;
}

int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace pelko
