// Files, mappings, folders and the temporary folder on Windows: CreateFileW
// with share modes and dispositions, CreateFileMapping and MapViewOfFile,
// FindFirstFileW, GetTempPathW.  Engine paths are CP932 and reach the wide
// services converted with code page 932 (win32_text.h), so the engine's
// names mean the same whatever the system's ANSI code page is.
#include "platform/file.h"

#include <windows.h>

#include "platform/locked_set.h"
#include "platform/win32/folder_listing.h"
#include "platform/win32/win32_text.h"

#undef DeleteFile  // windows.h's macro; the layer defines its own DeleteFile

namespace pelko::platform {

namespace {

HANDLE H(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle F(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// Handles opened for appending: every write goes to the end of the file at
// that moment, in one piece (a write at offset all-ones does so).
LockedSet<FileHandle>& AppendHandles() {
    static LockedSet<FileHandle> handles;
    return handles;
}

DWORD CreationOf(Disposition disposition) {
    switch (disposition) {
        case Disposition::CreateNew: return CREATE_NEW;
        case Disposition::CreateAlways: return CREATE_ALWAYS;
        case Disposition::OpenExisting: return OPEN_EXISTING;
        case Disposition::OpenAlways: return OPEN_ALWAYS;
        case Disposition::TruncateExisting: return TRUNCATE_EXISTING;
    }
    return OPEN_EXISTING;
}

bool IsFolderHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Attributes(const char* name, WIN32_FILE_ATTRIBUTE_DATA& data) {
    if (name == nullptr || *name == '\0') return false;
    return GetFileAttributesExW(win32::SystemPathOf(name).c_str(), GetFileExInfoStandard, &data) != 0;
}

}  // namespace

FileHandle OpenFile(const char* name, unsigned access, Disposition disposition, unsigned flags) {
    if (name == nullptr || *name == '\0') return kInvalidFile;
    DWORD desired = 0;
    if (access & kAccessRead) desired |= GENERIC_READ;
    if (access & kAccessWrite) desired |= GENERIC_WRITE;
    // A writer that denies writing lets others read only; everyone else
    // shares everything (deleting and renaming included, as on other systems).
    DWORD share = (flags & kFlagDenyWrite) ? FILE_SHARE_READ : (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (flags & kFlagSequential) attributes |= FILE_FLAG_SEQUENTIAL_SCAN;
    HANDLE h = CreateFileW(win32::SystemPathOf(name).c_str(), desired, share, nullptr, CreationOf(disposition),
                           attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kInvalidFile;
    if (GetFileType(h) != FILE_TYPE_DISK || IsFolderHandle(h)) {
        CloseHandle(h);
        return kInvalidFile;
    }
    if (flags & kFlagAppend) AppendHandles().Mark(F(h), true);
    return F(h);
}

FileHandle CreateExclusive(const char* name) {
    return OpenFile(name, kAccessRead | kAccessWrite, Disposition::CreateNew, kFlagPrivate);
}

void CloseFile(FileHandle file) {
    if (file == kInvalidFile) return;
    AppendHandles().Mark(file, false);
    CloseHandle(H(file));
}

long ReadFile(FileHandle file, void* buffer, size_t size) {
    if (file == kInvalidFile) return -1;
    DWORD want = size > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(H(file), buffer, want, &got, nullptr)) return -1;
    return static_cast<long>(got);
}

bool WriteFile(FileHandle file, const void* data, size_t size) {
    if (file == kInvalidFile) return false;
    const bool append = AppendHandles().Contains(file);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        OVERLAPPED atEnd = {};
        atEnd.Offset = 0xffffffffu;
        atEnd.OffsetHigh = 0xffffffffu;
        if (!::WriteFile(H(file), p, chunk, &written, append ? &atEnd : nullptr)) return false;
        if (written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

int64_t FileSize(FileHandle file) {
    LARGE_INTEGER size;
    if (file == kInvalidFile || !GetFileSizeEx(H(file), &size)) return -1;
    return size.QuadPart;
}

bool SeekToEnd(FileHandle file) {
    LARGE_INTEGER zero = {};
    return file != kInvalidFile && SetFilePointerEx(H(file), zero, nullptr, FILE_END);
}

bool SeekTo(FileHandle file, int64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return file != kInvalidFile && offset >= 0 && SetFilePointerEx(H(file), to, nullptr, FILE_BEGIN);
}

bool IsPlainFile(FileHandle file) {
    return file != kInvalidFile && GetFileType(H(file)) == FILE_TYPE_DISK && !IsFolderHandle(H(file));
}

bool TruncateFile(FileHandle file) {
    return SeekTo(file, 0) && SetEndOfFile(H(file));
}

FileHandle CreateOutputFile(const char* path) {
    if (path == nullptr || *path == '\0') return kInvalidFile;
    // The last component is opened itself, never what a link in it names.
    HANDLE h = CreateFileW(win32::SystemPathOf(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kInvalidFile;
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                 !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    if (!plain || !SetEndOfFile(h)) {
        CloseHandle(h);
        return kInvalidFile;
    }
    return F(h);
}

void ReleaseMappedPages(const unsigned char* base, uint64_t from, uint64_t to) {
    if (base == nullptr || to <= from) return;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uint64_t page = system.dwPageSize;
    uint64_t start = (from + page - 1) / page * page;
    uint64_t end = to / page * page;
    if (end <= start) return;
    // Unlocking pages that are not locked drops them from the working set;
    // their bytes come back from the file when touched again.
    VirtualUnlock(const_cast<unsigned char*>(base) + start, static_cast<SIZE_T>(end - start));
}

bool DeleteFile(const char* name) {
    return name != nullptr && *name != '\0' && DeleteFileW(win32::SystemPathOf(name).c_str());
}

bool RenameFile(const char* from, const char* to) {
    return from != nullptr && to != nullptr &&
           MoveFileExW(win32::SystemPathOf(from).c_str(), win32::SystemPathOf(to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool MoveToNewName(const char* from, const char* to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    return from != nullptr && to != nullptr &&
           MoveFileExW(win32::SystemPathOf(from).c_str(), win32::SystemPathOf(to).c_str(), 0);
}

bool CreateFolder(const char* name) {
    return name != nullptr && *name != '\0' && CreateDirectoryW(win32::SystemPathOf(name).c_str(), nullptr);
}

EntryKind GetEntryKind(const char* name, bool followLinks) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Attributes(name, data)) return EntryKind::Missing;
    // A reparse point (a symbolic link or a junction) is the link itself
    // unless asked otherwise; the attributes then are the target's.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !followLinks) return EntryKind::Link;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
    return EntryKind::File;
}

PathKind GetPathKind(const char* name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Attributes(name, data)) return PathKind::Missing;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

// The attributes are the entry's own (a symbolic link or junction is not
// followed), so an entry whose target is gone still counts.
bool PathEntryExists(const char* name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return name != nullptr && *name != '\0' && Attributes(name, data);
}

int64_t PathSize(const char* name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Attributes(name, data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return -1;
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::vector<std::string> ListFolder(const char* folder) {
    return win32::ListEntries(folder, [](const WIN32_FIND_DATAW&) { return true; });
}

std::string TempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    bool lossless = false;
    std::string folder = (n > 0 && n <= MAX_PATH) ? win32::NarrowOf(buffer, n, &lossless) : std::string();
    // A folder CP932 cannot name is useless to the engine; the classic
    // fallback stands in for it.
    if (folder.empty() || !lossless) folder = "c:\\temp\\";
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder;
}

FileMapping::FileMapping(FileHandle file, uint64_t size) {
    if (file == kInvalidFile || size == 0 || size > static_cast<uint64_t>(SIZE_MAX)) return;
    HANDLE mapping = CreateFileMappingW(H(file), nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                                        static_cast<DWORD>(size), nullptr);
    if (mapping == nullptr) return;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    // The view keeps the mapping object alive.
    CloseHandle(mapping);
    if (view == nullptr) return;
    data_ = static_cast<const unsigned char*>(view);
    size_ = size;
}

void FileMapping::reset() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace pelko::platform
