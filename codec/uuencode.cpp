/*
 * Turns one uuencoded line into bytes: the first character gives the byte count, and each later
 * group of four characters carries three bytes.
 */
#include "codec/uuencode.h"

#include <cstring>

namespace pelko {

int DecodeUuLine(const char* line, size_t length, unsigned char* output) {
    if (length == 0) return 0;
    // These need an explicit test because their first characters would pass as length bytes: CR as
    // 45, 'b' as 2, 'e' as 5.
    if ((length >= 2 && line[0] == '\r' && line[1] == '\n') ||
        (length >= 6 && std::memcmp(line, "begin ", 6) == 0) ||
        (length >= 3 && std::memcmp(line, "end", 3) == 0))
        return 0;
    // Maps a character to six bits; the mask makes '`' (96) equal to a blank, both 0.
    auto v = [](char c) { return (static_cast<unsigned char>(c) - 32) & 63; };
    int count = v(line[0]);
    if (count == 0) return 0;
    int o = 0;
    // Whole groups are written, so up to two bytes past count may be stored; count is at most 63,
    // so o never exceeds 63. "#0V%T" has count 3 and values 16, 54, 5, 52, which give 67, 97, 116:
    // "Cat".
    for (size_t i = 1; o < count; i += 4) {
        if (i + 4 > length) return 0;  // a group cut short
        int c1 = v(line[i]), c2 = v(line[i + 1]), c3 = v(line[i + 2]), c4 = v(line[i + 3]);
        output[o++] = static_cast<unsigned char>(c1 * 4 + c2 / 16);
        output[o++] = static_cast<unsigned char>((c2 % 16) * 16 + c3 / 4);
        output[o++] = static_cast<unsigned char>((c3 % 4) * 64 + c4);
    }
    return count;
}

}  // namespace pelko
