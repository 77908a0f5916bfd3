// Base64 encoding and streaming decoding.  Both directions run table-driven
// over whole groups: the encoder turns 12 input bits into two characters per
// look-up, and the decoder takes four characters at a time while they are all
// in the alphabet, falling back to one character at a time only around line
// ends, padding and other bytes outside the alphabet.
#include "codec/base64.h"

#include <cstdint>
#include <cstring>

namespace pelko {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kMaxSlice = 255;

// Two output characters for every 12-bit value.
struct PairTable {
    char pairs[4096][2];
    PairTable() {
        for (int v = 0; v < 4096; ++v) {
            pairs[v][0] = kAlphabet[v >> 6];
            pairs[v][1] = kAlphabet[v & 63];
        }
    }
};
const PairTable kPairs;

// Character values: 0-63 for the alphabet, -1 for '=', -2 for anything else.
// The four shifted tables let the decoder assemble a group with one OR; a
// byte outside the alphabet (or '=') sets bit 24 so one test rejects it.
constexpr uint32_t kBad = 1u << 24;
struct ValueTables {
    int8_t value[256];
    uint32_t shifted[4][256];
    ValueTables() {
        for (int c = 0; c < 256; ++c) {
            value[c] = -2;
            for (int k = 0; k < 4; ++k) shifted[k][c] = kBad;
        }
        value[static_cast<unsigned char>('=')] = -1;
        for (int v = 0; v < 64; ++v) {
            unsigned char c = static_cast<unsigned char>(kAlphabet[v]);
            value[c] = static_cast<int8_t>(v);
            for (int k = 0; k < 4; ++k) shifted[k][c] = static_cast<uint32_t>(v) << (18 - 6 * k);
        }
    }
};
const ValueTables kValues;

// Writes the Base64 text of `length` (> 0) bytes to out; returns its length.
size_t EncodeBlock(const unsigned char* in, size_t length, char* out) {
    char* o = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3, o += 4) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(o, kPairs.pairs[v >> 12], 2);
        std::memcpy(o + 2, kPairs.pairs[v & 0xFFF], 2);
    }
    if (i < length) {
        unsigned b0 = in[i];
        unsigned b1 = i + 1 < length ? in[i + 1] : 0;
        o[0] = kAlphabet[b0 >> 2];
        o[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        o[2] = i + 1 < length ? kAlphabet[(b1 & 15) << 2] : '=';
        o[3] = '=';
        o += 4;
    }
    return static_cast<size_t>(o - out);
}

}  // namespace

size_t Base64EncodeLines(const void* data, size_t length, size_t lineBytes, char* out) {
    const unsigned char* in = static_cast<const unsigned char*>(data);
    char* o = out;
    for (size_t at = 0; at < length; at += lineBytes) {
        size_t n = length - at < lineBytes ? length - at : lineBytes;
        o += EncodeBlock(in + at, n, o);
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
    }
    return static_cast<size_t>(o - out);
}

Base64Encoder::~Base64Encoder() {
    if (file_ != platform::kInvalidFile) platform::CloseFile(file_);
}

int Base64Encoder::Encode(int length, const void* data, char* out, int outSize) {
    if (out == nullptr || outSize < Base64EncodedSize(length)) return 3;
    if (length <= 0 || data == nullptr) {
        std::memset(out, 0, static_cast<size_t>(outSize));
        return 2;
    }
    size_t written = EncodeBlock(static_cast<const unsigned char*>(data), static_cast<size_t>(length), out);
    // The rest of the buffer reads as zeros, the terminator included.
    std::memset(out + written, 0, static_cast<size_t>(outSize) - written);
    return 0;
}

int Base64Encoder::OpenFile(const char* name) {
    if (file_ != platform::kInvalidFile) {
        platform::CloseFile(file_);
        file_ = platform::kInvalidFile;
    }
    if (name == nullptr) return 1;
    file_ = platform::OpenFile(name, platform::kAccessRead, platform::Disposition::OpenExisting,
                               platform::kFlagSequential);
    return file_ == platform::kInvalidFile ? 1 : 0;
}

int Base64Encoder::ReadEncoded(char* out, int sliceSize) {
    if (out == nullptr) return 1;
    out[0] = '\0';
    if (sliceSize > kMaxSlice) sliceSize = kMaxSlice;
    if (sliceSize < 1) sliceSize = 1;
    if (file_ == platform::kInvalidFile) return 2;
    unsigned char slice[kMaxSlice + 1] = {};
    long got = platform::ReadFile(file_, slice, static_cast<size_t>(sliceSize));
    if (got > 0) {
        out[EncodeBlock(slice, static_cast<size_t>(got), out)] = '\0';
        return 0;
    }
    platform::CloseFile(file_);
    file_ = platform::kInvalidFile;
    // A read error is not the end of the file: the caller must not take a
    // truncated attachment for a complete one.
    return got < 0 ? 1 : 2;
}

Base64Decoder::~Base64Decoder() {
    if (file_ != platform::kInvalidFile) platform::CloseFile(file_);
}

int Base64Decoder::Decode(const char* text, int length, char* out, int outSize) {
    if (outSize < 0) outSize = 0;
    if (length <= 0 || text == nullptr) {
        if (outSize > 0) out[0] = '\0';
        return 0;
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    int i = 0;
    int j = 0;
    for (;;) {
        // Whole groups of alphabet characters, with room for their three bytes.
        if (count_ == 0) {
            while (i + 4 <= length && j + 3 <= outSize) {
                uint32_t v = kValues.shifted[0][in[i]] | kValues.shifted[1][in[i + 1]] |
                             kValues.shifted[2][in[i + 2]] | kValues.shifted[3][in[i + 3]];
                if (v & kBad) break;
                o[j] = static_cast<unsigned char>(v >> 16);
                o[j + 1] = static_cast<unsigned char>(v >> 8);
                o[j + 2] = static_cast<unsigned char>(v);
                i += 4;
                j += 3;
            }
        }
        // One character at a time: skip bytes outside the alphabet, collect
        // alphabet characters and '=' into the group.
        while (i < length && count_ < 4) {
            unsigned char c = in[i++];
            if (kValues.value[c] != -2) group_[count_++] = static_cast<char>(c);
        }
        if (count_ == 4) {
            count_ = 0;
            // A '=' counts as -1 in the first two places; only the low eight
            // bits of each result are kept.
            uint32_t a = static_cast<uint32_t>(kValues.value[static_cast<unsigned char>(group_[0])]);
            uint32_t b = static_cast<uint32_t>(kValues.value[static_cast<unsigned char>(group_[1])]);
            uint32_t c = static_cast<uint32_t>(kValues.value[static_cast<unsigned char>(group_[2])]);
            uint32_t d = static_cast<uint32_t>(kValues.value[static_cast<unsigned char>(group_[3])]);
            if (j == outSize) return -1;
            o[j++] = static_cast<unsigned char>((a << 2) | (b >> 4));
            if (j == outSize) return -1;
            if (group_[2] == '=') { o[j] = 0; return j; }
            o[j++] = static_cast<unsigned char>((b << 4) | (c >> 2));
            if (j == outSize) return -1;
            if (group_[3] == '=') { o[j] = 0; return j; }
            o[j++] = static_cast<unsigned char>((c << 6) | d);
        }
        if (i < length) continue;
        if (j == outSize) return -1;
        o[j] = 0;
        return j;
    }
}

}  // namespace pelko
