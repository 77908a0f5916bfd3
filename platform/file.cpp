/*
 * Carries out file, folder and mapping requests with POSIX calls and reports failure through the
 * return value: an invalid handle, -1, false, or an empty result. A handle is the file descriptor
 * itself, widened to FileHandle, so calls on an open file go straight to the system. Calls that
 * take a name go through WithSystemPath or WithSystemPaths, which try the converted name first and
 * the bytes as given after ENOENT. That second try depends on errno, so a callable passed to them
 * must leave it as its system call set it.
 */
#include "platform/file.h"

#include "platform/file_name.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace pelko::platform {

namespace {

bool Negative(int rc) { return rc < 0; }

// open() on the system form of an engine path, retried on EINTR.
int OpenPath(const char* name, int oflags, mode_t mode) {
    // With O_CREAT a missing last component is no error, so the retry on the bytes as given then
    // comes only when something else on the path is missing, such as a folder.
    return WithSystemPath(
        name,
        [&](const char* path) {
            int fd;
            do {
                fd = ::open(path, oflags, mode);
            } while (fd < 0 && errno == EINTR);
            return fd;
        },
        Negative);
}

int StatPath(const char* name, struct stat* st) {
    return WithSystemPath(name, [&](const char* path) { return ::stat(path, st); }, Negative);
}

}  // namespace

FileHandle OpenFile(const char* name, unsigned access, Disposition disposition, unsigned flags) {
    if (name == nullptr || *name == '\0') return kInvalidFile;
    // O_NONBLOCK keeps open() from waiting for the other end of a FIFO that
    // a caller named; it is switched off again below.
    int oflags = O_CLOEXEC | O_NONBLOCK;
    // Without the write bit the file is opened read-only, even when `access` is 0.
    if ((access & kAccessRead) && (access & kAccessWrite)) oflags |= O_RDWR;
    else if (access & kAccessWrite) oflags |= O_WRONLY;
    else oflags |= O_RDONLY;
    switch (disposition) {
        case Disposition::CreateNew: oflags |= O_CREAT | O_EXCL; break;
        case Disposition::CreateAlways: oflags |= O_CREAT | O_TRUNC; break;
        case Disposition::OpenExisting: break;
        case Disposition::OpenAlways: oflags |= O_CREAT; break;
        case Disposition::TruncateExisting: oflags |= O_TRUNC; break;
    }
    if (flags & kFlagAppend) oflags |= O_APPEND;
    // The mode matters only when this call creates the file, and the process's umask may still
    // clear bits of it. An existing file keeps its permissions.
    mode_t mode = (flags & kFlagPrivate) ? 0600 : 0644;
    int fd = OpenPath(name, oflags, mode);
    if (fd < 0) return kInvalidFile;
    struct stat st;
    // open() accepts a folder for reading, so folders have to be turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kInvalidFile;
    }
    // From here on reads and writes wait as usual; left non-blocking, ReadFile on an empty pipe
    // would return -1 with EAGAIN.
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // The lock comes after open(), so O_TRUNC has already emptied the file by then. A caller that
    // must spare the lock holder's contents opens with OpenAlways and calls TruncateFile once it
    // has the handle.
    if (flags & kFlagDenyWrite) {
        // Emulates a share mode that admits readers only: a second writer
        // that asks for the same is refused at once.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return kInvalidFile;
        }
    }
    if (flags & kFlagSequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

FileHandle CreateExclusive(const char* name) {
    return OpenFile(name, kAccessRead | kAccessWrite, Disposition::CreateNew, kFlagPrivate);
}

void CloseFile(FileHandle file) {
    if (file != kInvalidFile) ::close(static_cast<int>(file));
}

// One successful read() is enough, so the count may be below `size` before the end of the file; a
// caller that needs all the bytes loops until 0.
long ReadFile(FileHandle file, void* buffer, size_t size) {
    if (file == kInvalidFile) return -1;
    ssize_t n;
    do {
        n = ::read(static_cast<int>(file), buffer, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

bool WriteFile(FileHandle file, const void* data, size_t size) {
    if (file == kInvalidFile) return false;
    const char* p = static_cast<const char*>(data);
    // With 10 bytes to write and 4 taken, `p` moves on by 4 and the loop runs again for 6. After a
    // failure, earlier parts may already be in the file.
    while (size > 0) {
        ssize_t n = ::write(static_cast<int>(file), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int64_t FileSize(FileHandle file) {
    struct stat st;
    if (file == kInvalidFile || fstat(static_cast<int>(file), &st) != 0) return -1;
    return st.st_size;
}

bool SeekToEnd(FileHandle file) {
    return file != kInvalidFile && lseek(static_cast<int>(file), 0, SEEK_END) >= 0;
}

bool DeleteFile(const char* name) {
    return name != nullptr && WithSystemPath(name, ::unlink, Negative) == 0;
}

bool RenameFile(const char* from, const char* to) {
    return from != nullptr && to != nullptr && WithSystemPaths(from, to, ::rename, Negative) == 0;
}

bool MoveToNewName(const char* from, const char* to) {
    auto move = [](const char* a, const char* b) {
        // A new link fails when the name is taken; then the old name goes.
        if (::link(a, b) != 0) return -1;
        ::unlink(a);
        return 0;
    };
    // A taken `to` makes link() fail with EEXIST, not ENOENT, so the move is not tried again on
    // the unconverted names.
    return from != nullptr && to != nullptr && WithSystemPaths(from, to, move, Negative) == 0;
}

bool CreateFolder(const char* name) {
    return name != nullptr &&
           WithSystemPath(name, [](const char* path) { return ::mkdir(path, 0755); }, Negative) == 0;
}

EntryKind GetEntryKind(const char* name, bool followLinks) {
    struct stat st;
    if (name == nullptr || *name == '\0') return EntryKind::Missing;
    // lstat() describes the link itself, so Link is returned only without `followLinks`. With it,
    // a link that points nowhere makes stat() fail and counts as Missing.
    int rc = WithSystemPath(
        name, [&](const char* path) { return followLinks ? ::stat(path, &st) : ::lstat(path, &st); }, Negative);
    if (rc != 0) return EntryKind::Missing;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    return EntryKind::Other;
}

PathKind GetPathKind(const char* name) {
    struct stat st;
    if (name == nullptr || *name == '\0' || StatPath(name, &st) != 0) return PathKind::Missing;
    // Anything that exists and is not a folder counts as File, devices and FIFOs included;
    // GetEntryKind tells them apart.
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
}

int64_t PathSize(const char* name) {
    struct stat st;
    if (name == nullptr || StatPath(name, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return st.st_size;
}

std::vector<std::string> ListFolder(const char* folder) {
    std::vector<std::string> names;
    DIR* dir = folder ? WithSystemPath(folder, ::opendir, [](DIR* d) { return d == nullptr; })
                      : nullptr;
    if (dir == nullptr) return names;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        // Drops exactly "." and ".."; names such as ".a" or "..b" stay. The order is that of
        // readdir(), which is not sorted.
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        names.push_back(EngineName(n));
    }
    ::closedir(dir);
    return names;
}

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    // The environment holds a system (UTF-8) path; the engine's is CP932.
    std::string result = (dir != nullptr && *dir != '\0') ? EngineName(dir) : "/tmp/";
    // back() needs a non-empty string, which the test for an empty TMPDIR ensures. "/var/tmp"
    // becomes "/var/tmp/".
    if (result.back() != '/') result += '/';
    return result;
}

FileMapping::FileMapping(FileHandle file, uint64_t size) {
    // mmap() refuses a length of 0. In each early return the members keep their defaults, null and
    // 0.
    if (file == kInvalidFile || size == 0 || size > static_cast<uint64_t>(SIZE_MAX)) return;
    void* view = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE,
                        static_cast<int>(file), 0);
    // MAP_FAILED is not null, so storing it would make reset() unmap an address that was never
    // mapped.
    if (view == MAP_FAILED) return;
    data_ = static_cast<const unsigned char*>(view);
    size_ = size;
}

// Clearing both members makes a second call harmless, as when the destructor follows an explicit
// reset().
void FileMapping::reset() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), static_cast<size_t>(size_));
    data_ = nullptr;
    size_ = 0;
}

bool IsPlainFile(FileHandle file) {
    struct stat st;
    if (file == kInvalidFile || ::fstat(static_cast<int>(file), &st) != 0) return false;
    return S_ISREG(st.st_mode);
}

bool TruncateFile(FileHandle file) {
    if (file == kInvalidFile) return false;
    int fd = static_cast<int>(file);
    int rc;
    do {
        rc = ::ftruncate(fd, 0);
    } while (rc != 0 && errno == EINTR);
    // ftruncate() leaves the position alone; without the seek, the next write at an old position
    // of 500 would leave 500 zero bytes before it.
    return rc == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
}

FileHandle CreateOutputFile(const char* path) {
    if (path == nullptr || *path == '\0') return kInvalidFile;
    // O_NONBLOCK keeps a planted FIFO from blocking the open; the fstat below
    // then refuses it.  O_TRUNC only applies to a regular file that is
    // opened, so a device or FIFO is not touched.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = OpenPath(path, flags, 0644);
    if (fd < 0) return kInvalidFile;
    struct stat st;
    // Emptying waits until the file is known to be regular, which is why the open flags lack
    // O_TRUNC.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        ::close(fd);
        return kInvalidFile;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

void ReleaseMappedPages(const unsigned char* base, uint64_t from, uint64_t to) {
    if (base == nullptr || to <= from) return;
    static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // The mapping itself starts on a page boundary.
    uint64_t start = (from + page - 1) / page * page;
    // The start rounds up and the end down, so partly covered pages stay. With 4096-byte pages,
    // 5000 to 13000 gives 8192 to 12288, one page.
    uint64_t end = to / page * page;
    // A range without a whole page, such as 5000 to 8000, gives start 8192 and end 4096; the
    // unsigned difference would wrap to a huge length.
    if (end <= start) return;
    madvise(const_cast<unsigned char*>(base) + start, end - start, MADV_DONTNEED);
}

}  // namespace pelko::platform
