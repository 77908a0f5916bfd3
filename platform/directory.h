// Folder listings and identity-checked removal for the mail sorter.  Names
// and paths on this interface are engine text (CP932); SystemPath and
// EngineName in directory.cpp are the one place where they meet the file
// system's own names.
#ifndef PELKO_PLATFORM_DIRECTORY_H
#define PELKO_PLATFORM_DIRECTORY_H

#include <cstdint>
#include <string>
#include <vector>

namespace pelko::platform {

// The names (without folder) of the regular files in `folder` whose names do
// not begin with '.', in the order the system enumerates them.  Subfolders,
// devices, FIFOs and sockets are left out; a symbolic link counts as what it
// points to.  Empty when the folder cannot be read.
std::vector<std::string> ListPlainFiles(const char* folder);

// What identifies one version of a file: the same file (device and inode)
// with the same size and modification time.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedNs = 0;
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
    }
};

// The identity of the regular file at `path`; false when it is missing or
// not a regular file.
bool GetFileIdentity(const char* path, FileIdentity& identity);

// Removes `path` only when it still is the file that `identity` describes,
// so that a file replaced or rewritten since it was examined is kept.  True
// only when the file was removed.
bool DeleteIfUnchanged(const char* path, const FileIdentity& identity);

}  // namespace pelko::platform

#endif
