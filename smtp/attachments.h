// Attachments of an outgoing mail: the entries of a request's files field,
// the media type table, and the temporary message file into which
// MailComposer::ComposeMultipart writes the multipart/mixed message.
//
// Layout of that file (the SMTP dialogue sends it after its own head lines,
// unchanged, then its terminator):
//   MIME-Version and agent lines
//   Content-Type: multipart/mixed; boundary="B", blank line
//   --B, the text part's head, blank line, its content ending in CR LF
//   per attachment: CR LF, --B, its head (Content-Type with name=, transfer
//     encoding, Content-Disposition with filename=), blank line, the file
//     in Base64 lines of 68 characters (51 bytes), or for message/rfc822
//     its bytes as 7bit text in DATA form
//   CR LF, --B--, CR LF
// Attachments are streamed: memory use does not grow with a file's size.
#ifndef PELKO_SMTP_ATTACHMENTS_H
#define PELKO_SMTP_ATTACHMENTS_H

#include <cstddef>
#include <functional>
#include <string>

#include "core/unique_name.h"
#include "platform/file.h"

namespace pelko {

// One entry of the files field: "path[|shown name[|content type]]".
struct AttachmentEntry {
    std::string path;
    std::string name;  // the name to show; the default name when none was given
    std::string type;  // the given content type, or "" for the table's
};

// Splits `length` bytes of an entry at its first two '|' (outside
// double-byte characters).  An empty or missing name field gives the
// default name: the path after its last '\\' or, failing that, its last
// '/', or the whole path.
AttachmentEntry SplitAttachmentEntry(const char* entry, size_t length);

// The media type for a file name, by its extension (any letter case), or
// "application/octet-stream".  Never null; name may be null.
const char* ContentTypeFor(const char* name);

// The temporary message file: created exclusively with owner-only
// permissions under a unique time-stamped name in the temporary folder,
// written through a buffer of bounded size.  Unless Release()d, the
// destructor closes and deletes it, so a failed composition leaves nothing.
class MessageFile {
public:
    MessageFile();
    ~MessageFile();
    MessageFile(const MessageFile&) = delete;
    MessageFile& operator=(const MessageFile&) = delete;

    // Creates the file in `folder` (the system temporary folder when null).
    bool Create(const char* folder = nullptr);
    // Instead of a file: every buffered block goes to `sink` (false from it
    // counts as a failed write), so that a message can be sent as it is
    // composed.  No file is made.
    using Sink = std::function<bool(const char* data, size_t length)>;
    void SendTo(Sink sink) { sink_ = std::move(sink); }
    // Buffered writes; false once any write has failed.
    bool Write(const char* data, size_t length);
    bool Write(const char* text);
    // Flushes and closes; false when a write failed.  The file is kept.
    bool Finish();
    // Gives up ownership: the destructor then leaves the file in place.
    void Release() { keep_ = true; }

    const char* Name() const { return name_; }
    bool Failed() const { return failed_; }
    bool IsSink() const { return static_cast<bool>(sink_); }

private:
    bool Flush();

    bool Put(const char* data, size_t length);

    platform::File file_;
    Sink sink_;
    char name_[kUniqueNameSize];
    std::string buffer_;
    bool failed_ = false;
    bool keep_ = false;
};

}  // namespace pelko

#endif
