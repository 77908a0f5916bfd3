#include "platform/directory.h"

#include "platform/file_name.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelko::platform {

namespace {

bool IdentityOf(const struct stat& st, FileIdentity& identity) {
    if (!S_ISREG(st.st_mode)) return false;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    identity.size = static_cast<int64_t>(st.st_size);
    identity.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// Closes the listing however the loop ends.
struct DirCloser {
    DIR* dir;
    ~DirCloser() {
        if (dir != nullptr) ::closedir(dir);
    }
};

}  // namespace

std::vector<std::string> ListPlainFiles(const char* folder) {
    std::vector<std::string> names;
    if (folder == nullptr || *folder == '\0') return names;
    // The folder's path and every listed name go through the file services'
    // CP932 <-> UTF-8 name conversion, so a listed name opens again.
    DirCloser dir{WithSystemPath(
        folder, [](const char* p) { return ::opendir(p); }, [](DIR* d) { return d == nullptr; })};
    if (dir.dir == nullptr) return names;
    const int fd = ::dirfd(dir.dir);
    while (struct dirent* entry = ::readdir(dir.dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.') continue;
        bool plain = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            // The file system did not say, or the entry is a link: ask for
            // what it is (following the link).
            struct stat st;
            plain = ::fstatat(fd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (plain) names.push_back(EngineName(name));
    }
    return names;
}

bool GetFileIdentity(const char* path, FileIdentity& identity) {
    struct stat st;
    if (path == nullptr ||
        WithSystemPath(
            path, [&st](const char* p) { return ::stat(p, &st); }, [](int r) { return r != 0; }) != 0)
        return false;
    return IdentityOf(st, identity);
}

bool DeleteIfUnchanged(const char* path, const FileIdentity& identity) {
    FileIdentity now;
    if (!GetFileIdentity(path, now) || !(now == identity)) return false;
    return WithSystemPath(
               path, [](const char* p) { return ::unlink(p); }, [](int r) { return r != 0; }) == 0;
}

}  // namespace pelko::platform
