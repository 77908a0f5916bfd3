// PCStr: the engine's growable byte string.  The growth arithmetic (the
// needed size plus 2048 bytes) is part of the exported class's behaviour, so
// callers that inspect Capacity see exactly these steps.
#include <cstddef>
#include <cstring>
#include <new>

#include "core/text.h"
#include "pelko.h"

namespace {
constexpr int kGrowthStep = 2048;
char kOutOfSpace[] = "PCStr out of space";

// Replaces the block by one of `newCapacity` bytes holding the bytes in use.
// On exhaustion the string is left empty and the exception leaves the call.
void Grow(PCStr& s, long long newCapacity) {
    char* block = nullptr;
    if (newCapacity <= 0x7fffffffLL) block = new (std::nothrow) char[static_cast<size_t>(newCapacity)];
    if (block == nullptr) {
        delete[] s.Buffer;
        s.Buffer = nullptr;
        s.SplitPos = nullptr;
        s.Capacity = 0;
        s.Length = 0;
        throw static_cast<char*>(kOutOfSpace);
    }
    if (s.Buffer != nullptr) {
        std::memcpy(block, s.Buffer, static_cast<size_t>(s.Length));
        // A split position points into the old block: carry it over.
        if (s.SplitPos != nullptr) s.SplitPos = block + (s.SplitPos - s.Buffer);
        delete[] s.Buffer;
    }
    s.Buffer = block;
    s.Capacity = static_cast<int32_t>(newCapacity);
}
}  // namespace

PCStr::PCStr() : Buffer(nullptr), SplitPos(nullptr), Capacity(0), Length(0) {}

PCStr::~PCStr() { delete[] Buffer; }

PCStr& PCStr::operator=(const PCStr& other) {
    Buffer = other.Buffer;
    SplitPos = other.SplitPos;
    Capacity = other.Capacity;
    Length = other.Length;
    return *this;
}

void PCStr::Add(char* p, int n) {
    if (n <= 0) return;
    if (static_cast<long long>(Length) + n >= Capacity) {
        // Bytes of this string itself stay readable across the growth, which
        // releases the block they are in.
        bool own = Buffer != nullptr && p >= Buffer && p < Buffer + Capacity;
        ptrdiff_t at = own ? p - Buffer : 0;
        Grow(*this, static_cast<long long>(Capacity) + n + kGrowthStep);
        if (own) p = Buffer + at;
    }
    std::memmove(Buffer + Length, p, static_cast<size_t>(n));
    Length += n;
    Buffer[Length] = '\0';
}

void PCStr::AddStr(const char* s) {
    if (s == nullptr) return;
    size_t n = std::strlen(s);
    if (n > 0x7fffffffu) throw static_cast<char*>(kOutOfSpace);
    Add(const_cast<char*>(s), static_cast<int>(n));
}

void PCStr::AddByte(int c) {
    if (Length + 1 >= Capacity) Grow(*this, static_cast<long long>(Capacity) + kGrowthStep);
    Buffer[Length++] = static_cast<char>(c);
    Buffer[Length] = '\0';
}

void PCStr::Expand(int n) {
    if (n <= 0) return;
    long long oldCapacity = Capacity;
    Grow(*this, oldCapacity + n);
    // The bytes after the contents, up to the new end, read as zeros.
    std::memset(Buffer + Length, 0, static_cast<size_t>(Capacity - Length));
}

void PCStr::Compact(int n) {
    if (n < 0 || n >= Length || Buffer == nullptr) return;
    std::memmove(Buffer, Buffer + n, static_cast<size_t>(Length - n));
    Length -= n;
    Buffer[Length] = '\0';
}

void PCStr::Clear() {
    SplitPos = nullptr;
    Length = 0;
}

void PCStr::Detach() {
    Buffer = nullptr;
    Length = 0;
    Capacity = 0;
}

char* PCStr::Find(int c) {
    if (SplitPos != nullptr) return SplitPos;
    if (Buffer == nullptr) return nullptr;
    char* at = pelko::FindChar(Buffer, c);
    if (at == nullptr) return nullptr;
    *at = '\0';
    SplitPos = at + 1;
    return SplitPos;
}

char* PCStr::GetBuffer() { return Buffer; }
int PCStr::GetLength() { return Length; }
int PCStr::GetSize() { return Capacity - 1; }
int PCStr::GetSpace() { return Capacity - Length - 1; }
