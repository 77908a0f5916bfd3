// Mapped line reading of text files, a plain file writer, and the file /
// folder / missing test that the rest of the engine shares.
#ifndef PELKO_CORE_MAPPED_FILE_H
#define PELKO_CORE_MAPPED_FILE_H

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace pelko {

// Maps a whole text file and hands it out line by line.  CR LF, a lone LF
// and a lone CR each end a line; a line longer than 511 bytes comes back in
// pieces of at most 511 bytes.  A file that is missing, unreadable, empty or
// too large to map (4 GiB and more) yields no lines.  Nothing is allocated
// per line: each line is a copy in the object's 512-byte buffer.
class MappedFile {
public:
    static constexpr size_t kLineSize = 512;

    explicit MappedFile(const char* name);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The next line without its line end, or null at the end of the file or
    // when nothing is mapped.  The buffer stays valid (and may be modified
    // by the caller) until the next call.
    char* NextLine();
    // Releases the view and the file; safe to call twice.
    void Close();

    bool IsOpen() const { return file_ != platform::kInvalidFile; }
    uint32_t Size() const { return size_; }
    // True when no line is left (NextLine would give null).
    bool AtEnd() const { return view_ == nullptr || position_ >= size_; }
    // True when the line NextLine gave last was cut at 511 bytes: the rest
    // of that line comes as the next piece.
    bool LastLineCut() const { return lastCut_; }

private:
    platform::FileHandle file_ = platform::kInvalidFile;
    platform::FileMapping mapping_;  // owns the view
    uint32_t size_ = 0;
    const unsigned char* view_ = nullptr;
    char line_[kLineSize];
    uint32_t position_ = 0;
    bool lastCut_ = false;
};

// Writes C strings to a file.  Open creates the file or opens an existing
// one without emptying it, writing from its beginning; callers pass names
// that do not exist yet.  Write errors are not reported.  The file is
// closed by Close or by the destructor.
class TextWriter {
public:
    TextWriter() = default;
    ~TextWriter() { Close(); }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Opens `name` for writing (closing any file held before); returns the
    // handle, kInvalidFile on failure.
    platform::FileHandle Open(const char* name);
    // Writes the bytes of `text` without its terminating zero; does nothing
    // when no file is open or text is null.
    void Write(const char* text);
    // Writes `length` bytes, zeros included.
    void Write(const char* data, size_t length);
    void Close();

    bool IsOpen() const { return file_ != platform::kInvalidFile; }

private:
    platform::FileHandle file_ = platform::kInvalidFile;
};

// 1 when `name` is an existing file that is not a folder, 0 when it is a
// folder, -1 when it is missing or cannot be examined (null and "" too).
int FileExists(const char* name);

}  // namespace pelko

#endif
