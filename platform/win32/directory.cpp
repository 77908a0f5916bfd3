// Folder listings and identity-checked removal on Windows: FindFirstFileW,
// GetFileInformationByHandle (volume, file index, size, write time).
#include "platform/directory.h"

#include <windows.h>

#include "platform/win32/folder_listing.h"
#include "platform/win32/win32_text.h"

namespace pelko::platform {

std::vector<std::string> ListPlainFiles(const char* folder) {
    // Plain files whose names do not begin with '.': no folders, no devices.
    return win32::ListEntries(folder, [](const WIN32_FIND_DATAW& entry) {
        return entry.cFileName[0] != L'.' &&
               !(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    });
}

// Fills `identity` only on success; a missing path, a folder or anything not on a disk gives false
// and leaves it as it was.
bool GetFileIdentity(const char* path, FileIdentity& identity) {
    if (path == nullptr || *path == '\0') return false;
    // Asking for attributes alone and sharing everything lets a file be examined while another
    // program has it open. The backup flag lets folders open too; the attribute test below turns
    // them away.
    HANDLE h = CreateFileW(win32::SystemPathOf(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
              GetFileType(h) == FILE_TYPE_DISK;
    // Closed before the result is tested, so that a rejected file does not leak its handle.
    CloseHandle(h);
    if (!ok) return false;
    identity.device = info.dwVolumeSerialNumber;
    // The two halves form one 64-bit index: high 1 and low 2 give 4294967298.
    identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.modifiedNs =
        ((static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) * 100;
    return true;
}

// The identity is read afresh and compared with the caller's earlier one. False means the file was
// gone, differed or could not be deleted.
bool DeleteIfUnchanged(const char* path, const FileIdentity& identity) {
    FileIdentity now;
    if (!GetFileIdentity(path, now) || !(now == identity)) return false;
    return DeleteFileW(win32::SystemPathOf(path).c_str()) != 0;
}

}  // namespace pelko::platform
