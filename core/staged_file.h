// Output files that appear under their final name only when they are whole.
// The bytes go to a temporary file in the final file's own folder (so the
// rename never crosses file systems); Commit renames it into place, and a
// failed write, a failed rename or an object dropped without Commit removes
// it.  A disk that fills mid-way thus never leaves a truncated file under a
// name that a user or a program takes for the real one.
#ifndef PELKO_CORE_STAGED_FILE_H
#define PELKO_CORE_STAGED_FILE_H

#include <string>

#include "platform/file.h"

namespace pelko {

class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile() { Discard(); }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file for `finalPath` (write access; owner-only
    // with `ownerOnly`, else the usual 0644).  False when the folder takes
    // no new file, or when the final name is a folder, a device or a FIFO
    // (only a regular file or a symbolic link, which is replaced and never
    // followed, may stand there).  A file already under the final name is
    // left alone until Commit replaces it.
    bool Open(const char* finalPath, bool ownerOnly = false);
    // The same when the final name is chosen only at the end (CommitAs):
    // the temporary file goes into `folder` (a trailing separator optional).
    bool OpenInFolder(const char* folder, bool ownerOnly = false);
    bool valid() const { return file_.valid(); }
    platform::FileHandle handle() const { return file_.get(); }
    // Writes all bytes; a failure is remembered and makes Commit fail.
    bool Write(const void* data, size_t size);
    // Closes the file and renames it to the final name (replacing a file
    // there).  False, with the temporary file removed, when a write failed
    // or the rename did.
    bool Commit() { return CommitAs(final_.c_str()); }
    bool CommitAs(const char* finalPath);
    // Closes and removes the temporary file (nothing when none is open).
    void Discard();

private:
    platform::File file_;
    std::string final_;
    std::string temporary_;
    bool failed_ = false;
};

}  // namespace pelko

#endif
