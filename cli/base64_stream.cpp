#include "cli/base64_stream.h"

#include <cstring>

#include "pelko.h"

namespace pelko::cli {

namespace {

// The engine's calls take int counts: pieces are handed over in slices of
// this many input bytes (a multiple of 3 and of 4).
constexpr size_t kSlice = 3u << 22;

// Classes as bits, so that a block's classes can be ORed together and its
// line ends counted without a branch.
enum CharClass : unsigned char { kAlphabet = 0, kLineEnd = 1, kPad = 2, kOther = 4 };
constexpr size_t kBlock = 64;

struct ClassTable {
    unsigned char of[256];
    ClassTable() {
        std::memset(of, kOther, sizeof of);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (const char* a = alphabet; *a; ++a) of[static_cast<unsigned char>(*a)] = kAlphabet;
        of[static_cast<unsigned char>('\r')] = kLineEnd;
        of[static_cast<unsigned char>('\n')] = kLineEnd;
        of[static_cast<unsigned char>('=')] = kPad;
    }
};
const ClassTable kClass;

void EncodeRun(const char* data, size_t length, ByteBuffer& out) {
    for (size_t at = 0; at < length; at += kSlice) {
        size_t n = length - at < kSlice ? length - at : kSlice;
        size_t room = (n + 2) / 3 * 4 + 1;
        int written = PBase64(0, data + at, static_cast<int>(n), out.Extend(room), static_cast<int>(room));
        out.Commit(static_cast<size_t>(written));
    }
}

// Complete groups (with skipped bytes between them) decode to at most 3/4 of
// their length.
void DecodeRun(const char* text, size_t length, ByteBuffer& out) {
    for (size_t at = 0; at < length; at += kSlice) {
        size_t n = length - at < kSlice ? length - at : kSlice;
        size_t room = n / 4 * 3 + 4;
        int written = PBase64(1, text + at, static_cast<int>(n), out.Extend(room), static_cast<int>(room));
        if (written > 0) out.Commit(static_cast<size_t>(written));
    }
}

}  // namespace

char* ByteBuffer::Extend(size_t n) {
    if (capacity_ - size_ < n) {
        size_t capacity = capacity_ * 2 > size_ + n ? capacity_ * 2 : size_ + n;
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    return data_.get() + size_;
}

void ByteBuffer::Append(const char* data, size_t n) {
    std::memcpy(Extend(n), data, n);
    Commit(n);
}

void Base64EncodeStream::Feed(const char* data, size_t length, ByteBuffer& out) {
    size_t i = 0;
    while (carried_ > 0 && carried_ < 3 && i < length) carry_[carried_++] = static_cast<unsigned char>(data[i++]);
    if (carried_ == 3) {
        EncodeRun(reinterpret_cast<const char*>(carry_), 3, out);
        carried_ = 0;
    }
    size_t whole = (length - i) / 3 * 3;
    EncodeRun(data + i, whole, out);
    i += whole;
    while (i < length) carry_[carried_++] = static_cast<unsigned char>(data[i++]);
}

void Base64EncodeStream::Finish(ByteBuffer& out) {
    EncodeRun(reinterpret_cast<const char*>(carry_), static_cast<size_t>(carried_), out);
    carried_ = 0;
}

bool Base64DecodeStream::Feed(const char* data, size_t length, ByteBuffer& out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < length) {
        if (count_ == 0 && pads_ == 0 && !ended_) {
            // The common case: runs of whole groups, handed to the engine in
            // one call up to the last group that is complete in this piece.
            // The engine's decoder skips the line ends (and, with
            // ignoreGarbage, the other bytes outside the alphabet) itself.
            const size_t start = i;
            size_t letters = 0;
            while (length - i >= kBlock) {
                unsigned any = 0, ends = 0;
                for (size_t j = 0; j < kBlock; ++j) {
                    unsigned c = kClass.of[p[i + j]];
                    any |= c;
                    ends += c & kLineEnd;
                }
                if (any & (kPad | kOther)) break;
                letters += kBlock - ends;
                i += kBlock;
            }
            for (; i < length; ++i) {
                unsigned char c = kClass.of[p[i]];
                if (c == kAlphabet) ++letters;
                else if (c == kPad || (c == kOther && !ignoreGarbage_)) break;
            }
            // The group the run ends inside waits for the next characters.
            size_t cut = i;
            for (size_t open = letters % 4; open > 0; --cut)
                if (kClass.of[p[cut - 1]] == kAlphabet) --open;
            DecodeRun(data + start, cut - start, out);
            for (size_t j = cut; j < i; ++j)
                if (kClass.of[p[j]] == kAlphabet) pending_[count_++] = static_cast<char>(p[j]);
            if (i == length) break;
        }
        if (!Step(p[i], out)) {
            errorOffset_ = consumed_ + i;
            return false;
        }
        ++i;
    }
    consumed_ += length;
    return true;
}

// One character outside the run of whole groups: the group begun at the end
// of a piece, the padding, and what follows the padding.
bool Base64DecodeStream::Step(unsigned char c, ByteBuffer& out) {
    const unsigned char kind = kClass.of[c];
    if (kind == kLineEnd) return true;
    if (ended_) return ignoreGarbage_;
    switch (kind) {
        case kAlphabet:
            if (pads_ > 0) return false;  // "xx=x": the padding is inside the group
            pending_[count_++] = static_cast<char>(c);
            if (count_ == 4) {
                DecodeRun(pending_, 4, out);
                count_ = 0;
            }
            return true;
        case kPad:
            if (count_ < 2) return false;  // a group needs two characters for its first byte
            if (count_ + ++pads_ == 4) {
                DecodeLastGroup(out);
                ended_ = true;
            }
            return true;
        default:
            return ignoreGarbage_;
    }
}

void Base64DecodeStream::DecodeLastGroup(ByteBuffer& out) {
    char group[4] = {pending_[0], pending_[1], count_ > 2 ? pending_[2] : '=', '='};
    DecodeRun(group, 4, out);
    count_ = 0;
    pads_ = 0;
}

bool Base64DecodeStream::Finish(ByteBuffer& out) {
    if (ended_ || (count_ == 0 && pads_ == 0)) return true;
    if (count_ == 1) {
        errorOffset_ = consumed_;
        return false;
    }
    DecodeLastGroup(out);
    ended_ = true;
    return true;
}

}  // namespace pelko::cli
