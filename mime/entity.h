// The MIME entity tree over one saved mail file.  Entities record byte
// offsets into the file only; each maps the whole file read-only while it is
// parsed or read, and every scan is bounded by the mapping's end (the mapped
// bytes are not zero-terminated).
#ifndef PELKO_MIME_ENTITY_H
#define PELKO_MIME_ENTITY_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mime/extended_params.h"
#include "mime/param_list.h"
#include "platform/file.h"

namespace pelko {

// A read-only mapping of a whole mail file.
struct MimeFileView {
    static constexpr int64_t kReleaseStep = 4 << 20;

    const unsigned char* data = nullptr;
    platform::File file;
    int32_t status = 0;      // 0 after a successful open, -3 after a failed one
    bool mapped = false;     // set while open
    bool overrun = false;    // a read asked for a byte at or beyond the size
    int64_t size = -1;       // file size, -1 when the file cannot be opened
    platform::FileMapping mapping;
    std::vector<unsigned char> copy;  // a small file read whole, in place of the mapping

    int64_t released = 0;    // pages below this offset were handed back

    // `readSmall`: a file of at most kReadWholeMax bytes is read into memory
    // instead of mapped (one pass over many small mails pays less for a
    // read than for mapping and unmapping each).
    bool Open(const std::string& name, bool readSmall = false);
    static constexpr int64_t kReadWholeMax = 256 << 10;
    void Close();
    // A scan has passed `offset`: once it is far enough ahead, the pages
    // behind it are handed back, so that memory stays flat however large
    // the file is.
    void ScanPassed(int64_t offset) {
        if (offset - released >= 2 * kReleaseStep) ReleaseBehind(offset);
    }
    // The byte at `offset`; beyond the file it sets overrun and yields 255.
    unsigned char At(int64_t offset) {
        if (offset >= 0 && offset < size) return data[offset];
        overrun = true;
        return 255;
    }

private:
    void ReleaseBehind(int64_t offset);
};

// Multiparts nested deeper than this make the parse fail.
constexpr int kMaxMimeDepth = 64;
// So does a mail of more body parts than this, all levels together: each
// part costs a few hundred bytes and a mapping of the file, so a small mail
// of empty parts must not cost gigabytes and minutes.
constexpr int64_t kMaxMimeParts = 100000;

class MimeEntity {
public:
    MimeEntity(const std::string& fileName, MimeEntity* parent, int64_t start, int64_t end);
    ~MimeEntity();
    MimeEntity(const MimeEntity&) = delete;
    MimeEntity& operator=(const MimeEntity&) = delete;

    bool OpenView();
    void CloseView();

    // Reads the header and, for a multipart, its body parts (recursively).
    bool ParseEntity();
    // Reads the header fields: MIME-Version, Content-Type, the disposition
    // file name, Content-Transfer-Encoding; false on a malformed one (which
    // ends the header without defaults).
    bool ParseHeader();
    // Splits a multipart body into child entities at its delimiters.
    bool SplitMultipart();
    // The next unfolded header field at pos; false when there is none.
    bool ReadField(std::string& field);

    // Lines of the entity with their CR LF, at most size - 1 bytes, zero-
    // terminated; the count or -1 at the end of the entity (or past the file).
    // A line that ends in a LF alone is given with CR LF.
    int ReadFirstLine(char* buffer, int size);
    int ReadLine(char* buffer, int size);

    // The LF that ends the line at `from` (after a CR or alone; bounded by
    // the file), or -1.
    int64_t FindLineEnd(int64_t from);
    // True when the line from `from` to its end `lineEnd` is empty.
    bool IsBlankLine(int64_t from, int64_t lineEnd) const;
    // The offset of the first acceptable occurrence of `pattern` (n bytes) in
    // the entity from pos (it may begin one byte before pos); pos moves past
    // it.  -1 when there is none before the entity's end.
    int64_t FindDelimiter(const char* pattern, size_t n);

    const std::optional<std::string>& Type() const { return type_; }
    const std::optional<std::string>& Subtype() const { return subtype_; }
    const std::optional<std::string>& Encoding() const { return encoding_; }
    const std::optional<std::string>& DispositionName() const { return dispositionName_; }
    // The disposition's filename in an RFC 2231 form, when it has one.
    const std::optional<ExtendedValue>& ExtendedDispositionName() const { return extendedDispositionName_; }
    ParamList& Params() { return params_; }
    MimeEntity* Parent() const { return parent_; }
    MimeEntity* FirstChild() const { return firstChild_.get(); }
    MimeEntity* NextSibling() const { return nextSibling_.get(); }
    int64_t Start() const { return start_; }
    int64_t End() const { return end_; }
    int64_t Pos() const { return pos_; }
    void SetPos(int64_t pos) { pos_ = pos; }

private:
    bool ParseMimeVersion(const std::string& field);
    bool ParseContentType(const std::string& field);
    bool ParseTransferEncoding(const std::string& field);
    void ReadDispositionName(const std::string& field);
    int64_t FindDelimiterLinear(const unsigned char* pattern, int64_t length, int64_t from,
                                int64_t limit);
    int Depth() const;
    MimeEntity* Root();

    std::string fileName_;
    MimeFileView view_;
    std::optional<std::string> type_;
    std::optional<std::string> subtype_;
    ParamList params_;
    std::optional<std::string> encoding_;
    int64_t start_;
    int64_t end_;
    int64_t pos_;
    MimeEntity* parent_;
    std::unique_ptr<MimeEntity> firstChild_;
    std::unique_ptr<MimeEntity> nextSibling_;
    std::optional<std::string> dispositionName_;
    std::optional<ExtendedValue> extendedDispositionName_;
    int64_t parts_ = 0;  // of the root: the body parts made in the whole tree
};

// The first parameter of the entity named `name` (any case), or null.
MimeParam* FindParam(MimeEntity& entity, const char* name);

// The tree of one mail file and a cursor over its leaves.
class MimeMessage {
public:
    MimeMessage() = default;
    MimeMessage(const MimeMessage&) = delete;
    MimeMessage& operator=(const MimeMessage&) = delete;

    bool Load(const std::string& fileName);
    MimeEntity* Root() const { return root_.get(); }
    // The leaves in document order; null when the walk ends.
    MimeEntity* FirstLeaf();
    MimeEntity* NextLeaf();

private:
    std::unique_ptr<MimeEntity> root_;
    MimeEntity* leaf_ = nullptr;
};

}  // namespace pelko

#endif
