// Base64 (the RFC 2045 alphabet with '=' padding): an encoder for memory
// blocks and for files read in slices, and a streaming decoder that carries
// an incomplete group of four characters from one call to the next, so that
// a text may be decoded line by line.  Neither side inserts line breaks:
// callers cut their input into slices and add the line ends themselves.
#ifndef PELKO_CODEC_BASE64_H
#define PELKO_CODEC_BASE64_H

#include "platform/file.h"

namespace pelko {

// Bytes of Base64 text (with its terminating zero) that `length` input
// bytes need: 4 * ceil(length / 3) + 1.
constexpr long long Base64EncodedSize(long long length) {
    return length <= 0 ? 1 : 4 * ((length + 2) / 3) + 1;
}

// Writes the Base64 text of `length` bytes to `out` in lines of the text of
// `lineBytes` input bytes (a multiple of 3; the last line may be shorter),
// each followed by CR LF, with no terminator.  Returns the bytes written,
// which is at most Base64LinesSize(length, lineBytes).
size_t Base64EncodeLines(const void* data, size_t length, size_t lineBytes, char* out);
constexpr size_t Base64LinesSize(size_t length, size_t lineBytes) {
    return (length + 2) / 3 * 4 + (length + lineBytes - 1) / lineBytes * 2;
}

class Base64Encoder {
public:
    Base64Encoder() = default;
    ~Base64Encoder();
    Base64Encoder(const Base64Encoder&) = delete;
    Base64Encoder& operator=(const Base64Encoder&) = delete;

    // Writes the Base64 text of `length` bytes of `data` to `out` followed by
    // zeros up to `outSize` bytes.  Returns 0 when the text was written, 2
    // when length <= 0 (out is then the empty string, when it has room), 3
    // when outSize is below Base64EncodedSize(length) (out untouched).
    int Encode(int length, const void* data, char* out, int outSize);

    // Opens an existing file for reading slices with ReadEncoded: 0 when it
    // was opened, 1 when not (no file is then open).  A file still open from
    // an earlier call is closed first.
    int OpenFile(const char* name);
    // Reads up to sliceSize bytes (1 to 255) of the open file and writes
    // their Base64 text to out, which must hold
    // Base64EncodedSize(sliceSize) bytes.  0 when at least one byte was read.
    // At the end of the file (or with no file open) out becomes the empty
    // string, the file is closed and the result is 2; a read error closes
    // the file too and gives 1.
    int ReadEncoded(char* out, int sliceSize);
    bool HasOpenFile() const { return file_ != platform::kInvalidFile; }

private:
    platform::FileHandle file_ = platform::kInvalidFile;
};

class Base64Decoder {
public:
    Base64Decoder() = default;
    ~Base64Decoder();
    Base64Decoder(const Base64Decoder&) = delete;
    Base64Decoder& operator=(const Base64Decoder&) = delete;

    // Decodes `length` bytes of `text` into out (outSize bytes).  Bytes
    // outside the alphabet (line ends, blanks, ...) are skipped.  Returns the
    // number of bytes written, followed by a zero byte; or -1 when out filled
    // up (out then holds outSize bytes and no zero; the rest of this call's
    // input is not consumed).  A '=' in the third or fourth place of a group
    // ends the decoding of this call.  Characters of an incomplete group stay
    // for the next call.
    int Decode(const char* text, int length, char* out, int outSize);

    // Characters of the incomplete group carried to the next call (0 to 3).
    int Pending() const { return count_; }

private:
    platform::FileHandle file_ = platform::kInvalidFile;  // never opened by decoding
    char group_[4] = {0, 0, 0, 0};
    int count_ = 0;
};

}  // namespace pelko

#endif
