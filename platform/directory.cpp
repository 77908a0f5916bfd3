#include "platform/directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelko::platform {

namespace {

// An engine path as the system takes it, and a name the system listed as
// engine text.  Both pass the bytes through for now; this is where the
// CP932 <-> file-system conversion of the file services applies.
std::string SystemPath(const char* enginePath) { return enginePath; }
std::string EngineName(const char* systemName) { return systemName; }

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
    DirCloser dir{::opendir(SystemPath(folder).c_str())};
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
    if (path == nullptr || ::stat(SystemPath(path).c_str(), &st) != 0) return false;
    return IdentityOf(st, identity);
}

bool DeleteIfUnchanged(const char* path, const FileIdentity& identity) {
    FileIdentity now;
    if (!GetFileIdentity(path, now) || !(now == identity)) return false;
    return ::unlink(SystemPath(path).c_str()) == 0;
}

}  // namespace pelko::platform
