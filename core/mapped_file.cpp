#include "core/mapped_file.h"

#include <cstring>

namespace pelko {

using namespace pelko::platform;

MappedFile::MappedFile(const char* name) {
    line_[0] = '\0';
    file_ = OpenFile(name, kAccessRead, Disposition::OpenExisting, kFlagSequential);
    if (file_ == kInvalidFile) return;
    int64_t size = FileSize(file_);
    // Offsets are 32-bit: a file of 4 GiB or more is treated like one that
    // cannot be mapped rather than read through a wrapped size.
    if (size <= 0 || size > static_cast<int64_t>(UINT32_MAX)) return;
    mapping_ = FileMapping(file_, static_cast<uint64_t>(size));
    if (mapping_.data() == nullptr) return;
    view_ = mapping_.data();
    size_ = static_cast<uint32_t>(size);
}

MappedFile::~MappedFile() { Close(); }

char* MappedFile::NextLine() {
    lastCut_ = false;
    if (view_ == nullptr || position_ >= size_) return nullptr;
    const unsigned char* p = view_ + position_;
    size_t left = size_ - position_;
    size_t limit = left < kLineSize - 1 ? left : kLineSize - 1;
    size_t n = 0;
    while (n < limit && p[n] != '\r' && p[n] != '\n') ++n;
    std::memcpy(line_, p, n);
    line_[n] = '\0';
    position_ += static_cast<uint32_t>(n);
    // The line end is consumed also when it follows a piece of exactly 511
    // bytes: a full-length line must not come back with an extra empty line
    // after it, which a header parser would take for the end of the head.
    if (n < left && (p[n] == '\r' || p[n] == '\n')) {
        ++position_;
        if (p[n] == '\r' && position_ < size_ && view_[position_] == '\n') ++position_;
    } else if (n < left) {
        lastCut_ = true;
    }
    return line_;
}

void MappedFile::Close() {
    mapping_.reset();
    view_ = nullptr;
    size_ = 0;
    position_ = 0;
    if (file_ != kInvalidFile) {
        CloseFile(file_);
        file_ = kInvalidFile;
    }
}

FileHandle TextWriter::Open(const char* name) {
    Close();
    file_ = OpenFile(name, kAccessWrite, Disposition::OpenAlways);
    return file_;
}

void TextWriter::Write(const char* text) {
    if (text != nullptr) Write(text, std::strlen(text));
}

void TextWriter::Write(const char* data, size_t length) {
    if (file_ == kInvalidFile || data == nullptr || length == 0) return;
    WriteFile(file_, data, length);
}

void TextWriter::Close() {
    if (file_ != kInvalidFile) {
        CloseFile(file_);
        file_ = kInvalidFile;
    }
}

int FileExists(const char* name) {
    switch (GetPathKind(name)) {
        case PathKind::File: return 1;
        case PathKind::Folder: return 0;
        case PathKind::Missing: break;
    }
    return -1;
}

}  // namespace pelko
