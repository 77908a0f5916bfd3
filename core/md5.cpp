#include "core/md5.h"

#include <cstring>

#include "core/wipe.h"

namespace pelko {

namespace {

// Sine-derived additive constants and per-step rotations of RFC 1321.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
// One row per round of 16 steps; the four rotations repeat within a round.
constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31, since a shift by 32 is undefined; the values in kShift run from 4 to 23.
inline uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// One 64-byte block into the state; words are little-endian.
void Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        const unsigned char* p = block + 4 * i;
        // Assembling the word from bytes gives the same result on any host byte order and needs no
        // alignment of block.
        m[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Each round has its own mixing function f and its own order g of reading the 16 words:
        // round two starts at step 16 with (5 * 16 + 1) % 16 = 1, then 6, 11, 0.
        switch (i / 16) {
            case 0: f = (b & c) | (~b & d); g = i; break;
            case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
            case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
            default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        // Computed before the registers shift, because it needs the old a, and f was made from the
        // old b, c and d.
        uint32_t rotated = RotateLeft(a + f + kSine[i] + m[g], kShift[i / 16][i % 4]);
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    // The block's result is added to the earlier state, not stored over it, so the digest depends
    // on all blocks so far.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Needs 33 bytes at out; the high half of each byte comes first, so 0x3f gives "3f".
void WriteHex(const unsigned char digest[16], char* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    out[32] = '\0';
}

// Hashes the two pieces as if they stood one after the other; a null or empty piece adds nothing.
void Md5Of(const void* first, size_t firstLength, const void* second, size_t secondLength,
           unsigned char digest[16]) {
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, first, firstLength);
    Md5Update(&context, second, secondLength);
    Md5Final(digest, &context);
}

}  // namespace

void Md5Init(Md5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->count[0] = context->count[1] = 0;
    std::memset(context->buffer, 0, sizeof context->buffer);
}

void Md5Update(Md5Context* context, const void* data, size_t length) {
    if (data == nullptr || length == 0) return;
    const unsigned char* input = static_cast<const unsigned char*>(data);
    // Bytes waiting in buffer, derived from the bit count: 560 bits are 70 bytes, so 6 are
    // waiting. It must be taken before the count is advanced.
    size_t used = (context->count[0] >> 3) & 63;
    // The bit count is 64 bits in two words; it wraps as RFC 1321 allows.
    uint64_t bits = (uint64_t(context->count[1]) << 32 | context->count[0]) + uint64_t(length) * 8;
    context->count[0] = static_cast<uint32_t>(bits);
    context->count[1] = static_cast<uint32_t>(bits >> 32);

    if (used > 0) {
        size_t take = 64 - used;
        // The piece doesn't complete the block, so it only joins the waiting bytes.
        if (length < take) {
            std::memcpy(context->buffer + used, input, length);
            return;
        }
        std::memcpy(context->buffer + used, input, take);
        Transform(context->state, context->buffer);
        input += take;
        length -= take;
    }
    // Full blocks are hashed straight from the input without passing through buffer.
    for (; length >= 64; input += 64, length -= 64) Transform(context->state, input);
    // Fewer than 64 bytes are left; they start at the front of buffer, where the next call's used
    // expects them.
    std::memcpy(context->buffer, input, length);
}

void Md5Final(unsigned char digest[16], Md5Context* context) {
    unsigned char length[8];
    // The length is saved before padding, because the Md5Update calls below advance count as well.
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<unsigned char>(context->count[0] >> (8 * i));
        length[4 + i] = static_cast<unsigned char>(context->count[1] >> (8 * i));
    }
    // 0x80, zeros up to 56 modulo 64, then the bit length.
    static const unsigned char kPadding[64] = {0x80};
    size_t used = (context->count[0] >> 3) & 63;
    // Leaves exactly 8 bytes free in the last block. With 3 bytes waiting it adds 53; with 60
    // waiting the length no longer fits, so 60 are added and the padding runs into another block.
    Md5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
    Md5Update(context, length, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(context->state[i] >> (8 * j));
    Wipe(context, sizeof *context);
}

char* Md5Hex(const char* text, char* out) {
    if (out == nullptr) return out;
    unsigned char digest[16];
    Md5Of(text, text != nullptr ? std::strlen(text) : 0, nullptr, 0, digest);
    WriteHex(digest, out);
    return out;
}

char* HmacMd5Hex(const void* text, size_t textLength, const void* key, size_t keyLength,
                 char* out) {
    if (out == nullptr) return out;
    unsigned char hashedKey[16];
    // A long key shrinks to 16 bytes, which also keeps the copies below within the 64-byte pads.
    if (keyLength > 64) {
        Md5Of(key, keyLength, nullptr, 0, hashedKey);
        key = hashedKey;
        keyLength = sizeof hashedKey;
    }
    unsigned char inner[64] = {0}, outer[64] = {0};
    if (key != nullptr && keyLength > 0) {
        std::memcpy(inner, key, keyLength);
        std::memcpy(outer, key, keyLength);
    }
    // Covers all 64 bytes: those past the end of a short key were zero and become 0x36 and 0x5c.
    for (int i = 0; i < 64; ++i) {
        inner[i] ^= 0x36;
        outer[i] ^= 0x5c;
    }
    unsigned char innerDigest[16], digest[16];
    // The inner digest covers pad and text; the outer one covers the other pad and that digest, so
    // the order is fixed.
    Md5Of(inner, sizeof inner, text, textLength, innerDigest);
    Md5Of(outer, sizeof outer, innerDigest, sizeof innerDigest, digest);
    WriteHex(digest, out);
    // The pads and the hashed key are derived from a password.
    Wipe(inner, sizeof inner);
    Wipe(outer, sizeof outer);
    Wipe(hashedKey, sizeof hashedKey);
    Wipe(innerDigest, sizeof innerDigest);
    return out;
}

}  // namespace pelko
