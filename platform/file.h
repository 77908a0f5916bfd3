// Files, mappings, folders and the temporary folder.  This is the only place
// that calls the C library's file functions; the engine above it sees plain
// handles and the dispositions its callers name.
//
// Every path these services take is an engine path (CP932) and is converted
// to the file system's UTF-8 at the system call; ListFolder gives names back
// in CP932 (see platform/file_name.h for the rules).
#ifndef PELKO_PLATFORM_FILE_H
#define PELKO_PLATFORM_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// windows.h makes DeleteFile a macro for its own entry; the layer's name
// stays ours wherever both are seen.
#ifdef DeleteFile
#undef DeleteFile
#endif

namespace pelko::platform {

using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

enum class Disposition {
    CreateNew,         // fail when the file exists (exclusive creation)
    CreateAlways,      // create, or empty an existing file
    OpenExisting,      // fail when the file is missing
    OpenAlways,        // open, creating it when missing; never empties
    TruncateExisting,  // open an existing file and empty it
};

enum FileAccess : unsigned { kAccessRead = 1, kAccessWrite = 2 };

enum FileFlags : unsigned {
    kFlagNone = 0,
    kFlagSequential = 1,  // hint: read front to back
    kFlagPrivate = 2,     // owner-only permissions (0600) for a new file
    kFlagDenyWrite = 4,   // others may read but not write while it is open
                          // (an advisory lock; a second such writer is refused)
    kFlagAppend = 8,      // every write goes to the end of the file at that
                          // moment, in one piece (shared logs)
};

// Opens or creates `name`.  Returns kInvalidFile on failure, and for a
// folder.  Opening never blocks, not even on a FIFO or a device.
FileHandle OpenFile(const char* name, unsigned access, Disposition disposition,
                    unsigned flags = kFlagNone);
// Creates a file that did not exist, owner-only.  Returns kInvalidFile when
// the name is taken or the file cannot be made.
FileHandle CreateExclusive(const char* name);
void CloseFile(FileHandle file);
// Reads up to `size` bytes; returns the count (0 at the end) or -1.
long ReadFile(FileHandle file, void* buffer, size_t size);
// Writes all bytes (retrying short writes); false on failure.
bool WriteFile(FileHandle file, const void* data, size_t size);
// Size in bytes, or -1.
int64_t FileSize(FileHandle file);
// Moves the position to the end; false on failure.
bool SeekToEnd(FileHandle file);

// True when `file` is open on a regular file (not a folder, device, FIFO or
// socket): readers of caller-named files take only those, since a device or
// a pipe may never end or never answer.
bool IsPlainFile(FileHandle file);
// Cuts an open file to zero bytes and moves its position to the start.  A
// log empties its file only after its lock is held, so a second writer that
// is refused never destroys the first writer's file.
bool TruncateFile(FileHandle file);
// Opens `path` for writing, creating it when missing and emptying it when it
// exists, for files written under names taken from outside input.  A
// symbolic link in the last component is never followed, and anything but a
// regular file (a folder, a FIFO, a device) is refused.  kInvalidFile on
// failure.
FileHandle CreateOutputFile(const char* path);
// Drops the whole pages inside [from, to) of the read-only file mapping at
// `base` from the process, keeping the memory of a long sequential scan
// flat.  Their bytes stay valid: touching them again reads them back.
void ReleaseMappedPages(const unsigned char* base, uint64_t from, uint64_t to);

bool DeleteFile(const char* name);
bool RenameFile(const char* from, const char* to);
// Gives the file `from` the name `to` only when nothing has that name yet
// (false, `from` unchanged, when something has).  Unlike replacing a file
// by a rename, it never makes the file system write the data out at once.
bool MoveToNewName(const char* from, const char* to);
bool CreateFolder(const char* name);

// True when the folder holds an entry of that name of any kind, a symbolic
// link that points nowhere included (which GetPathKind reports as Missing).
bool PathEntryExists(const char* name);

enum class PathKind { Missing, File, Folder };
PathKind GetPathKind(const char* name);

// What a folder entry is: a regular file, a folder, a symbolic link (not
// followed unless `followLinks`), or something else (a device, a FIFO, a
// socket).  Writers that replace a file by renaming another over it use
// it, since a rename would replace a device node as readily as a file.
enum class EntryKind { Missing, File, Folder, Link, Other };
EntryKind GetEntryKind(const char* name, bool followLinks);
// Size of a named file, or -1.
int64_t PathSize(const char* name);

// The names of a folder's entries (without "." and ".."); empty when the
// folder cannot be read.
std::vector<std::string> ListFolder(const char* folder);

// The separator the engine puts between a folder and a name: '/' here, '\\'
// on Windows (which also takes '/' in what callers give).
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Characters that the file system does not take inside a file name, beyond
// the separator: none here; on Windows ':' (it would name a stream of another
// file), '*', '?', '"', '<', '>' and '|'.
#ifdef _WIN32
constexpr char kReservedNameChars[] = ":*?\"<>|";
#else
constexpr char kReservedNameChars[] = "";
#endif

// The system temporary folder with a trailing '/': $TMPDIR when set and not
// empty (in the engine's CP932, like every path here), else "/tmp/".
std::string TempFolder();

// A read-only mapping of a whole open file.  A file that is empty or too
// large to map gives no view (data() null).
class FileMapping {
public:
    FileMapping() = default;
    FileMapping(FileHandle file, uint64_t size);
    ~FileMapping() { reset(); }
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    FileMapping(FileMapping&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    FileMapping& operator=(FileMapping&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }

    const unsigned char* data() const { return data_; }
    uint64_t size() const { return size_; }
    void reset();

private:
    const unsigned char* data_ = nullptr;
    uint64_t size_ = 0;
};

// An owned file handle, closed on destruction.
class File {
public:
    File() = default;
    explicit File(FileHandle handle) : handle_(handle) {}
    ~File() { reset(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : handle_(other.release()) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) { reset(); handle_ = other.release(); }
        return *this;
    }
    FileHandle get() const { return handle_; }
    bool valid() const { return handle_ != kInvalidFile; }
    FileHandle release() { FileHandle h = handle_; handle_ = kInvalidFile; return h; }
    void reset(FileHandle handle = kInvalidFile) {
        if (handle_ != kInvalidFile) CloseFile(handle_);
        handle_ = handle;
    }

private:
    FileHandle handle_ = kInvalidFile;
};

}  // namespace pelko::platform

#endif
