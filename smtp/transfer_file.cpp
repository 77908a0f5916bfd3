// The rewrite of a prepared message file (smtp/transfer_file.h).
#include "smtp/transfer_file.h"

#include <cstring>

#include "core/ascii.h"
#include "core/error_text.h"
#include "platform/file.h"
#include "smtp/attachments.h"
#include "smtp/mail_composer.h"

namespace pelko {

namespace {

// The Subject field, which the transfer replaces by the request's subject.
constexpr char kSubjectName[] = "Subject:";
constexpr size_t kSubjectNameLength = sizeof kSubjectName - 1;

// Head fields of a prepared message that the transfer leaves out.
const char* const kTransferDropped[] = {"X-Mailer:", "X-Mail-Agent:", "Status:", "To:",
                                        "Return-Path:", "Delivered-To:", "Message-ID:"};

bool Dropped(const char* line, size_t length, const std::vector<const char*>& dropPrefixes) {
    for (const char* prefix : kTransferDropped)
        if (length >= std::strlen(prefix) && PrefixNoCase(line, prefix, std::strlen(prefix))) return true;
    for (const char* prefix : dropPrefixes)
        if (length >= std::strlen(prefix) && PrefixNoCase(line, prefix, std::strlen(prefix))) return true;
    return false;
}

// The agent line, taken from the composer's version lines so that both
// kinds of message carry the same one.
std::string AgentLine() {
    const char* agent = std::strstr(kMimeVersionLines, "X-Mail-Agent:");
    return agent ? std::string(agent) : std::string("X-Mail-Agent: PELKO\r\n");
}

// Writes `length` bytes through the DATA filter into the file.
class FilteredWriter {
public:
    explicit FilteredWriter(MessageFile& file) : file_(file) {}
    void Put(const char* data, size_t length) {
        filter_.Feed(data, length, out_);
        if (out_.GetLength() >= 64 * 1024) Flush();
    }
    void Put(const std::string& text) { Put(text.data(), text.size()); }
    bool Finish() {
        filter_.Finish(out_);
        Flush();
        return file_.Finish();
    }

private:
    void Flush() {
        if (out_.GetLength() > 0) file_.Write(out_.GetBuffer(), static_cast<size_t>(out_.GetLength()));
        out_.Clear();
    }
    MessageFile& file_;
    DataLineFilter filter_;
    PCStr out_;
};

// The head of the prepared message, line by line (CR LF, LF and CR each end
// one), up to the empty line that ends it: every field line must hold a
// ':'.  With `out`, the kept lines are written in DATA form, the Subject
// replaced and the agent line added.  The offset of the body, or -1 for a
// head that is not one.
long long ScanHead(const char* data, size_t length, FilteredWriter* out, const char* encodedSubject,
                   const std::vector<const char*>& dropPrefixes) {
    size_t at = 0;
    bool dropping = false, subjectSeen = false;
    while (at < length) {
        size_t end = at;
        while (end < length && data[end] != '\r' && data[end] != '\n') ++end;
        const char* line = data + at;
        size_t lineLength = end - at;
        at = end;
        if (at < length && data[at++] == '\r' && at < length && data[at] == '\n') ++at;
        if (lineLength == 0) break;  // the empty line that ends the head
        if (static_cast<signed char>(line[0]) > 0x20) {
            if (std::memchr(line, ':', lineLength) == nullptr) return -1;
            dropping = Dropped(line, lineLength, dropPrefixes);
            if (!dropping && lineLength >= kSubjectNameLength &&
                PrefixNoCase(line, kSubjectName, kSubjectNameLength)) {
                subjectSeen = true;
                if (encodedSubject != nullptr) {
                    if (out != nullptr) {
                        out->Put(line, kSubjectNameLength);
                        out->Put(" ");
                        out->Put(encodedSubject);
                        out->Put("\r\n");
                    }
                    dropping = true;  // its continuation lines go with it
                    continue;
                }
            }
        }
        if (dropping || out == nullptr) continue;
        out->Put(line, lineLength);
        out->Put("\r\n", 2);
    }
    if (out != nullptr) {
        if (!subjectSeen && encodedSubject != nullptr) {
            out->Put("Subject: ");
            out->Put(encodedSubject);
            out->Put("\r\n");
        }
        out->Put(AgentLine());
        out->Put("\r\n", 2);
    }
    return static_cast<long long>(at);
}

// The body goes through the filter in pieces of this size, and the pages
// read are let go every few of them.
constexpr size_t kBodyPiece = 64 * 1024;
constexpr size_t kReleaseEvery = 4 * 1024 * 1024;

}  // namespace

int TransferMessage::Open(const char* source, char* error) {
    file_.reset(platform::OpenFile(source, platform::kAccessRead, platform::Disposition::OpenExisting,
                                   platform::kFlagSequential));
    if (!file_.valid()) return FailWith(error, "transfer file not found");
    int64_t size = platform::FileSize(file_.get());
    if (size > 0) mapping_ = platform::FileMapping(file_.get(), static_cast<uint64_t>(size));
    if (size > 0 && mapping_.data() == nullptr) return FailWith(error, "invalid transfer file");
    const char* data = reinterpret_cast<const char*>(mapping_.data());
    const size_t length = data ? static_cast<size_t>(mapping_.size()) : 0;
    const long long body = ScanHead(data, length, nullptr, nullptr, {});
    if (body < 0) return FailWith(error, "invalid transfer file");
    bodySize_ = static_cast<int64_t>(length) - body;
    return 1;
}

bool TransferMessage::WriteTo(MessageFile& file, const char* encodedSubject,
                              const std::vector<const char*>& dropPrefixes, char* error) const {
    const char* data = reinterpret_cast<const char*>(mapping_.data());
    const size_t length = data ? static_cast<size_t>(mapping_.size()) : 0;
    FilteredWriter out(file);
    long long body = ScanHead(data, length, &out, encodedSubject, dropPrefixes);
    if (body < 0) {
        FailWith(error, "invalid transfer file");
        return false;
    }
    // The body in DATA form; a last line without its line end gets one.
    size_t released = 0;
    for (size_t at = static_cast<size_t>(body); at < length && !file.Failed();) {
        const size_t piece = length - at < kBodyPiece ? length - at : kBodyPiece;
        out.Put(data + at, piece);
        at += piece;
        if (at - released >= kReleaseEvery) {
            platform::ReleaseMappedPages(mapping_.data(), released, at);
            released = at;
        }
    }
    if (static_cast<size_t>(body) < length && data[length - 1] != '\r' && data[length - 1] != '\n')
        out.Put("\r\n", 2);
    return out.Finish();
}

}  // namespace pelko
