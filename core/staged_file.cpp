#include "core/staged_file.h"

#include <atomic>
#include <cstdio>

#include "core/path_text.h"
#include "core/text.h"
#include "platform/clock.h"

namespace pelko {

namespace {

// The folder part of `path`, with its separator ("" for a bare name).  The
// search skips second bytes of Shift_JIS characters, where a 0x5C is part
// of a character, not a Windows separator.
std::string FolderOf(const std::string& path) {
    const char* text = path.c_str();
    const char* slash = FindLastChar(text, '/');
#ifdef _WIN32
    const char* backslash = FindLastChar(text, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
#endif
    return slash != nullptr ? path.substr(0, static_cast<size_t>(slash - text) + 1) : std::string();
}

// Names differ between the objects of a process by the counter and between
// processes mostly by the clock; a name taken anyway is passed over.
std::atomic<unsigned> gNextTemporary{0};

// A rename replaces whatever entry has the final name: only a regular file
// or a symbolic link (the link itself, never what it points to) may go so.
// A folder cannot, and a device or a FIFO must not (renaming over /dev/full
// would remove the device for every program).
bool Replaceable(const char* finalPath) {
    const platform::EntryKind kind = platform::GetEntryKind(finalPath, false);
    return kind != platform::EntryKind::Folder && kind != platform::EntryKind::Other;
}

}  // namespace

bool StagedFile::Open(const char* finalPath, bool ownerOnly) {
    if (finalPath == nullptr || *finalPath == '\0') {
        Discard();
        return false;
    }
    const std::string path = finalPath;
    if (!Replaceable(finalPath)) {
        Discard();
        return false;
    }
    if (!OpenInFolder(FolderOf(path).c_str(), ownerOnly)) return false;
    final_ = path;
    return true;
}

bool StagedFile::OpenInFolder(const char* folder, bool ownerOnly) {
    Discard();
    final_.clear();
    failed_ = false;
    std::string prefix = folder != nullptr ? folder : "";
    if (!prefix.empty()) prefix += SeparatorAfter(prefix.c_str());
    const unsigned seed = static_cast<unsigned>(platform::TickCount());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[48];
        std::snprintf(name, sizeof name, ".pelko-%08x-%u.part", seed,
                      gNextTemporary.fetch_add(1, std::memory_order_relaxed));
        const std::string candidate = prefix + name;
        file_.reset(platform::OpenFile(candidate.c_str(), platform::kAccessWrite, platform::Disposition::CreateNew,
                                       ownerOnly ? platform::kFlagPrivate : platform::kFlagNone));
        if (file_.valid()) {
            temporary_ = candidate;
            return true;
        }
        // No entry there: the folder itself refuses new files.
        if (!platform::PathEntryExists(candidate.c_str())) break;
    }
    return false;
}

bool StagedFile::Write(const void* data, size_t size) {
    if (!file_.valid()) return false;
    if (size > 0 && !platform::WriteFile(file_.get(), data, size)) failed_ = true;
    return !failed_;
}

bool StagedFile::CommitAs(const char* finalPath) {
    if (!file_.valid()) return false;
    file_.reset();
    if (failed_ || finalPath == nullptr || *finalPath == '\0' || !Replaceable(finalPath) ||
        !platform::RenameFile(temporary_.c_str(), finalPath)) {
        platform::DeleteFile(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    temporary_.clear();
    return true;
}

void StagedFile::Discard() {
    if (temporary_.empty()) return;
    file_.reset();
    platform::DeleteFile(temporary_.c_str());
    temporary_.clear();
}

}  // namespace pelko
