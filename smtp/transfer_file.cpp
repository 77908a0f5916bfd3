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

}  // namespace

int BuildTransferFile(const char* source, const char* encodedSubject,
                      const std::vector<const char*>& dropPrefixes, std::string& nameOut,
                      char* error) {
    platform::File input(platform::OpenFile(source, platform::kAccessRead,
                                            platform::Disposition::OpenExisting,
                                            platform::kFlagSequential));
    if (!input.valid()) return FailWith(error, "transfer file not found");
    int64_t size = platform::FileSize(input.get());
    platform::FileMapping mapping;
    if (size > 0) mapping = platform::FileMapping(input.get(), static_cast<uint64_t>(size));
    if (size > 0 && mapping.data() == nullptr) return FailWith(error, "invalid transfer file");
    MessageFile file;
    if (!file.Create()) return FailWith(error, "cannot create transfer tempfile");

    const char* data = reinterpret_cast<const char*>(mapping.data());
    size_t length = data ? static_cast<size_t>(mapping.size()) : 0, at = 0;
    FilteredWriter out(file);
    bool dropping = false, subjectSeen = false;
    // Head lines up to the first empty line; CR LF, LF and CR each end one.
    while (at < length) {
        size_t end = at;
        while (end < length && data[end] != '\r' && data[end] != '\n') ++end;
        const char* line = data + at;
        size_t lineLength = end - at;
        at = end;
        if (at < length && data[at++] == '\r' && at < length && data[at] == '\n') ++at;
        if (lineLength == 0) break;  // the empty line that ends the head
        if (static_cast<signed char>(line[0]) > 0x20) {
            if (std::memchr(line, ':', lineLength) == nullptr) return FailWith(error, "invalid transfer file");
            dropping = Dropped(line, lineLength, dropPrefixes);
            if (!dropping && lineLength >= kSubjectNameLength &&
                PrefixNoCase(line, kSubjectName, kSubjectNameLength)) {
                subjectSeen = true;
                if (encodedSubject != nullptr) {
                    out.Put(line, kSubjectNameLength);
                    out.Put(" ");
                    out.Put(encodedSubject);
                    out.Put("\r\n");
                    dropping = true;  // its continuation lines go with it
                    continue;
                }
            }
        }
        if (dropping) continue;
        out.Put(line, lineLength);
        out.Put("\r\n", 2);
    }
    if (!subjectSeen && encodedSubject != nullptr) {
        out.Put("Subject: ");
        out.Put(encodedSubject);
        out.Put("\r\n");
    }
    out.Put(AgentLine());
    out.Put("\r\n", 2);
    // The body in DATA form; a last line without its line end gets one.
    if (at < length) {
        out.Put(data + at, length - at);
        if (data[length - 1] != '\r' && data[length - 1] != '\n') out.Put("\r\n", 2);
    }
    if (!out.Finish()) return FailWith(error, "cannot create transfer tempfile");
    file.Release();
    nameOut = file.Name();
    return 1;
}

}  // namespace pelko
