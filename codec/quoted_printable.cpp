// Quoted-printable encoding.  Output is gathered in a local block and handed
// to the growing result in large pieces rather than byte by byte.
#include "codec/quoted_printable.h"

#include <cstring>

#include "core/ascii.h"
#include "core/text_growth.h"
#include "pelko.h"

namespace pelko {

namespace {
// Counts characters on an output line before the "=\r\n" of a soft break, which comes on top of
// it.
constexpr int kMaxLine = 76;
constexpr char kHex[] = "0123456789ABCDEF";
}  // namespace

char* EncodeQuotedPrintable(const char* text) {
    PCStr result;
    char block[4096];
    int n = 0;
    // Characters already on the current output line; kept apart from n, since flushing the block
    // doesn't end a line.
    int column = 0;
    if (text != nullptr) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
            // Room for the longest step: a soft break and an encoded byte.
            if (n > static_cast<int>(sizeof block) - 8) {
                ReserveRoom(result, static_cast<size_t>(n));
                result.Add(block, n);
                n = 0;
            }
            unsigned char c = *p;
            if (c == '\n') {
                block[n++] = '\n';
                column = 0;
                continue;
            }
            // The break goes in ahead of a whole byte, so an "=XX" is not split. An "=XX" whose
            // '=' lands in column 76 still fits the test and ends in column 78; the next byte then
            // forces the break and becomes column 1.
            if (++column > kMaxLine) {
                std::memcpy(block + n, "=\r\n", 3);
                n += 3;
                column = 1;
            }
            if (c > 0x7F || c == '=') {
                block[n++] = '=';
                block[n++] = kHex[c >> 4];
                block[n++] = kHex[c & 15];
                // The increment above counted only the '='; this adds the two digits.
                column += 2;
            } else {
                block[n++] = static_cast<char>(c);
            }
        }
    }
    result.Add(block, n);
    char* out = result.GetBuffer();
    // Nothing was added for a null or empty text, so there is no buffer; the caller still gets a
    // string to delete[].
    if (out == nullptr) {
        out = new char[1];
        out[0] = '\0';
    } else {
        // Ownership passes to the caller; without this the destructor of result would free the
        // returned block.
        result.Detach();
    }
    return out;
}

int DecodeQuotedPrintableLine(const char* line, size_t length, char* output, size_t size) {
    if (size < 2) {
        if (size == 1) output[0] = '\0';
        return 0;
    }
    size_t o = 0;
    size_t i = 0;
    // One byte of output is held back for the terminator; what doesn't fit is dropped.
    while (i < length && o + 1 < size) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c != '=') {
            output[o++] = static_cast<char>(c);
            ++i;
            continue;
        }
        if (i + 1 >= length || line[i + 1] == '\r') break;  // soft line break
        int hi = HexValue(static_cast<unsigned char>(line[i + 1]));
        int lo = i + 2 < length ? HexValue(static_cast<unsigned char>(line[i + 2])) : -1;
        // For "=41", hi is 4 and lo is 1, giving 65, the letter A.
        output[o++] = static_cast<char>((16 * hi + lo) & 0xFF);
        i += 3;
    }
    output[o] = '\0';
    return static_cast<int>(o);
}

}  // namespace pelko
