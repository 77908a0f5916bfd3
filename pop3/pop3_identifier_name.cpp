/*
 * Turns a message identifier into a file name by escaping bytes as 'X' and two hexadecimal digits,
 * and turns such names back. Storing and measuring share one decoding walk, so both report the
 * same length. The encoder clears its output when it runs out of room.
 */
#include "pop3/pop3_identifier_name.h"

#include <cstring>

#include "core/ascii.h"

namespace pelko::pop3 {

namespace {

// 'X' is excluded because it opens an escape: left alone, the identifier "X41" would decode to
// "A".
bool KeptAsIs(unsigned char c) {
    return (c >= '0' && c <= '9') || c == '.' || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z' && c != 'X');
}

// Walks an encoded name, handing each decoded byte to `put`.  An 'X' that
// two hexadecimal digits do not follow stands for itself.
template <typename Put>
void Decode(const char* text, size_t length, Put put) {
    for (size_t i = 0; i < length; ++i) {
        // Both digits must lie within `length`, so a trailing "X4" stays two characters.
        if (text[i] == 'X' && i + 2 < length) {
            int high = HexValue(static_cast<unsigned char>(text[i + 1]));
            int low = HexValue(static_cast<unsigned char>(text[i + 2]));
            if (high >= 0 && low >= 0) {
                put(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        put(text[i]);
    }
}

}  // namespace

bool MakeIdentifierName(const char* folder, const char* identifier, char* out, size_t size) {
    static const char kHex[] = "0123456789ABCDEF";
    if (size == 0) return false;
    out[0] = '\0';
    if (folder == nullptr || identifier == nullptr || *identifier == '\0') return false;
    size_t used = std::strlen(folder);
    if (used >= size) return false;
    std::memcpy(out, folder, used);
    // "." and ".." would name the folder itself or its parent.
    bool dotsOnly = std::strcmp(identifier, ".") == 0 || std::strcmp(identifier, "..") == 0;
    for (const char* p = identifier; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (KeptAsIs(c) && !dotsOnly) {
            if (used + 1 >= size) { out[0] = '\0'; return false; }
            out[used++] = static_cast<char>(c);
        } else {
            // Three characters and the terminator must fit: with 5 used, a size of 9 suffices and
            // 8 fails.
            if (used + 3 >= size) { out[0] = '\0'; return false; }
            out[used++] = 'X';
            out[used++] = kHex[c >> 4];
            out[used++] = kHex[c & 15];
        }
    }
    out[used] = '\0';
    return true;
}

size_t DecodeIdentifierName(const char* text, size_t length, char* out, size_t size) {
    size_t total = 0;
    Decode(text, length, [&](char c) {
        // Counting continues once the buffer is full: six decoded bytes with size 4 store three
        // and return 6. Writing total + 1 keeps a size of 0 from wrapping.
        if (total + 1 < size) out[total] = c;
        ++total;
    });
    if (size > 0) out[total < size ? total : size - 1] = '\0';
    return total;
}

size_t DecodedIdentifierLength(const char* text, size_t length) {
    size_t total = 0;
    Decode(text, length, [&](char) { ++total; });
    return total;
}

}  // namespace pelko::pop3
