// Base64 for `pelko base64` over input of any size: the text is fed in
// pieces as it is read, each piece is encoded or decoded by the engine
// (PBase64) as a whole run of complete groups, and only the group that a
// piece ends inside is carried to the next one.  Memory stays at one piece
// and its result whatever the size of the input.
#ifndef PELKO_CLI_BASE64_STREAM_H
#define PELKO_CLI_BASE64_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pelko::cli {

// Bytes that grow without being cleared first: each piece's result is
// written once, straight into it.
class ByteBuffer {
public:
    // Room for `n` more bytes after the data; Commit then counts what was used.
    char* Extend(size_t n);
    void Commit(size_t n) { size_ += n; }
    void Append(const char* data, size_t n);
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

class Base64EncodeStream {
public:
    // Appends the Base64 text of `length` more bytes; up to two bytes wait
    // for the next piece to complete their group.
    void Feed(const char* data, size_t length, ByteBuffer& out);
    // The last group, padded with '='.
    void Finish(ByteBuffer& out);

private:
    unsigned char carry_[3] = {0, 0, 0};
    int carried_ = 0;
};

// Decoding that refuses what is not Base64.  Line ends (CR, LF) are skipped
// anywhere.  Any other byte outside the alphabet is invalid, unless
// `ignoreGarbage`, which skips it.  '=' may only complete the last group
// ("xx==" or "xxx="): it ends the data, and after it only line ends may
// follow (with `ignoreGarbage` the rest is skipped).  A last group without
// its padding is decoded as far as it goes; a lone character is invalid.
class Base64DecodeStream {
public:
    explicit Base64DecodeStream(bool ignoreGarbage) : ignoreGarbage_(ignoreGarbage) {}

    // Appends the bytes of `length` more characters; false at the first
    // invalid one (see ErrorOffset).
    bool Feed(const char* data, size_t length, ByteBuffer& out);
    // The end of the input: the group begun last; false when it cannot
    // make a byte.
    bool Finish(ByteBuffer& out);
    // Offset in the whole input of the invalid byte (the input's length when
    // it ended inside a group).
    uint64_t ErrorOffset() const { return errorOffset_; }

private:
    bool Step(unsigned char c, ByteBuffer& out);
    void DecodeLastGroup(ByteBuffer& out);

    bool ignoreGarbage_;
    char pending_[4] = {0, 0, 0, 0};  // alphabet characters of the group begun
    int count_ = 0;
    int pads_ = 0;                    // '=' seen in the last group
    bool ended_ = false;              // the padding is complete
    uint64_t consumed_ = 0;           // input bytes of earlier pieces
    uint64_t errorOffset_ = 0;
};

}  // namespace pelko::cli

#endif
