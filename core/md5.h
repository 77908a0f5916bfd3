// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104), with hexadecimal output for the
// APOP and CRAM-MD5 log-ins.
#ifndef PELKO_CORE_MD5_H
#define PELKO_CORE_MD5_H

#include <cstddef>
#include <cstdint>

namespace pelko {

struct Md5Context {
    uint32_t state[4];       // A, B, C, D
    uint32_t count[2];       // message length in bits, low word first
    unsigned char buffer[64];
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, size_t length);
// Writes the 16-byte digest and clears the whole context to zero bytes.
void Md5Final(unsigned char digest[16], Md5Context* context);

// Size of the hexadecimal outputs: 32 lower-case digits and a zero.
constexpr size_t kMd5HexSize = 33;

// MD5 of the bytes of the zero-terminated `text` as 32 lower-case hex
// digits in `out` (kMd5HexSize bytes); returns `out`.  Null text hashes as
// the empty text.
char* Md5Hex(const char* text, char* out);

// HMAC-MD5 of `text` under `key` (a key longer than 64 bytes is replaced by
// its MD5 digest) as 32 lower-case hex digits in `out` (at least
// kMd5HexSize bytes); returns `out`.
char* HmacMd5Hex(const void* text, size_t textLength, const void* key, size_t keyLength,
                 char* out);

}  // namespace pelko

#endif
