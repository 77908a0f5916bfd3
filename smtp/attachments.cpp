// Multipart/mixed messages with attachments, written into a temporary
// message file part by part; file contents are streamed in bounded blocks.
#include "smtp/attachments.h"


#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/charset.h"
#include "core/ascii.h"
#include "core/text.h"
#include "platform/file.h"
#include "smtp/mail_composer.h"

namespace pelko {

namespace {

// Read size for attachments: a whole number of 51-byte Base64 lines.
// Large blocks: the file is read, encoded and written in about 1 MiB steps,
// each encoded block going to the message file in one write.
constexpr size_t kReadBlock = 51 * 20560;  // 1048560 bytes
// 51 is a multiple of 3, so a full line encodes to 51 / 3 * 4 = 68 characters without padding; '='
// can then appear only on the last line of an attachment.
constexpr size_t kLineBytes = 51;
// Upper bound of what MessageFile holds back; a single write of this size or more bypasses the
// buffer.
constexpr size_t kWriteBuffer = 1 << 16;
constexpr size_t kEntryShown = 50;  // characters of an entry quoted in an error

// Each suffix holds its dot and no second one, so no entry is the tail of another (a name ending
// in ".html" does not end in ".htm") and at most one can match.
struct Extension {
    const char* suffix;
    const char* type;
};

// Tested in this order on the end of the name.
constexpr Extension kExtensions[] = {
    {".txt", "text/plain"},
    {".html", "text/html"},
    {".htm", "text/html"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".gif", "image/gif"},
    {".bmp", "image/bmp"},
    {".zip", "application/x-zip-compressed"},
    {".doc", "application/msword"},
    {".xls", "application/vnd.ms-excel"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".exe", "application/x-msdownload"},
    {".dll", "application/x-msdownload"},
    {".eml", "message/rfc822"},
    {".mht", "message/rfc822"},
    {".mhtml", "message/rfc822"},
    {".nws", "message/rfc822"},
    {".fdf", "application/vnd.fdf"},
    {".pdf", "application/pdf"},
    {".rmi", "audio/mid"},
    {".qt", "video/quicktime"},
    {".mov", "video/quicktime"},
    {".avi", "video/x-msvideo"},
    {".tiff", "image/tiff"},
    {".wav", "audio/wav"},
    {".mp1", "audio/wav"},
    {".mp2", "audio/wav"},
    {".mp3", "audio/wav"},
    {".als", "Audio/X-Alpha5"},
};

// A header value from the caller: CR and LF become blanks.
std::string OneLine(const std::string& text) {
    // Works on a copy. A line break left inside a name or type would end the header line early and
    // let the rest pass as a header of its own; CR LF becomes two blanks, so the length stays the
    // same.
    std::string s = text;
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

}  // namespace

const char* ContentTypeFor(const char* name) {
    if (name != nullptr) {
        size_t length = std::strlen(name);
        for (const Extension& e : kExtensions) {
            size_t n = std::strlen(e.suffix);
            // The length test comes first because name + length - n would otherwise point before
            // the start of a short name. A name that is only ".txt" still matches.
            if (length >= n && EqualNoCase(name + length - n, n, e.suffix)) return e.type;
        }
    }
    return "application/octet-stream";
}

// For "C:\docs\a.pdf|Report.pdf|application/pdf" the three fields come out as written. Only the
// first two bars split, so a third one stays in the type, and "a.txt||text/html" keeps its type
// while the name falls back to "a.txt".
AttachmentEntry SplitAttachmentEntry(const char* entry, size_t length) {
    AttachmentEntry result;
    std::string text(entry == nullptr ? "" : std::string(entry, length));
    text = text.substr(0, std::strlen(text.c_str()));  // a zero byte ends it
    const char* start = text.c_str();
    const char* bar = FindChar(start, '|');
    result.path.assign(start, bar == nullptr ? text.size() : static_cast<size_t>(bar - start));
    if (bar != nullptr) {
        const char* second = FindChar(bar + 1, '|');
        if (second == nullptr) {
            result.name = bar + 1;
        } else {
            result.name.assign(bar + 1, static_cast<size_t>(second - bar - 1));
            result.type = second + 1;
        }
    }
    if (result.name.empty()) {
        const char* path = result.path.c_str();
        const char* slash = FindLastChar(path, '\\');
        // The slash counts only when the path has no backslash at all: "/tmp/x\y" gives "y",
        // "/tmp/x" gives "x".
        if (slash == nullptr) slash = FindLastChar(path, '/');
        result.name = slash == nullptr ? result.path : std::string(slash + 1);
    }
    return result;
}

// An empty name means that there is no file to delete; the destructor relies on it when Create was
// not called or failed.
MessageFile::MessageFile() { name_[0] = '\0'; }

MessageFile::~MessageFile() {
    // The handle is closed before the deletion, since a platform may refuse to delete a file that
    // is still open.
    file_.reset();
    if (!keep_ && name_[0] != '\0') platform::DeleteFile(name_);
}

bool MessageFile::Create(const char* folder) {
    std::string where = folder != nullptr ? folder : platform::TempFolder();
    if (where.size() < 3) where = "/tmp/";
    platform::FileHandle handle = CreateUniqueFile(where.c_str(), name_);
    if (handle == platform::kInvalidFile) {
        // Whatever the failed attempt left in the name is cleared, so that the destructor does not
        // delete a file this object did not create.
        name_[0] = '\0';
        return false;
    }
    file_.reset(handle);
    buffer_.reserve(kWriteBuffer);
    return true;
}

// The one place where bytes leave the object. A sink takes precedence over a file, and without
// either the write fails.
bool MessageFile::Put(const char* data, size_t length) {
    if (sink_) return sink_(data, length);
    return file_.valid() && platform::WriteFile(file_.get(), data, length);
}

bool MessageFile::Flush() {
    // Failure is sticky: after the first failed Put nothing more goes out, the buffered bytes are
    // dropped, and every later Flush or Write reports false. An empty buffer makes no call to the
    // sink.
    if (!buffer_.empty() && !failed_ && !Put(buffer_.data(), buffer_.size())) failed_ = true;
    buffer_.clear();
    return !failed_;
}

bool MessageFile::Write(const char* data, size_t length) {
    if (failed_) return false;
    // Flushing before the new data keeps the bytes in order. With 65000 bytes held and 600
    // arriving, 65600 exceeds 65536, so the 65000 go out first and the 600 start a new buffer. A
    // block of 65536 or more always finds the buffer empty here and can go straight to Put.
    if (buffer_.size() + length > kWriteBuffer && !Flush()) return false;
    if (length >= kWriteBuffer) {
        if (!Put(data, length)) failed_ = true;
        return !failed_;
    }
    buffer_.append(data, length);
    return true;
}

bool MessageFile::Write(const char* text) { return Write(text, text == nullptr ? 0 : std::strlen(text)); }

bool MessageFile::Finish() {
    // The last buffered bytes may fail only now, so the result must be taken before the file is
    // closed. The name stays set for Name() and the destructor.
    bool ok = Flush();
    file_.reset();
    return ok;
}

void MailComposer::ShownName(const char* name, PCStr& out) {
    std::string clean = OneLine(name == nullptr ? "" : name);
    PCStr converted;
    // A nonzero result sends the name out as encoded words, with "\r\n " as the separator handed
    // to AppendWords: the leading blank makes the next line a continuation of the same header.
    // Such a name skips the escaping below.
    if (Convert(clean.c_str(), converted) != 0) {
        AppendWords(converted, "\r\n ", out);
        return;
    }
    // A plain name goes inside a quoted string: '"' and '\' are escaped.
    for (int i = 0; i < converted.Length; ++i) {
        char c = converted.Buffer[i];
        // Without the backslash a quote in the name would close the quoted string early: a"b goes
        // out as a\"b.
        if (c == '"' || c == '\\') out.AddByte('\\');
        out.AddByte(c);
    }
}

std::string MailComposer::ExtendedFileName(const char* name) const {
    std::string clean = OneLine(name == nullptr ? "" : name);
    if (!utf8Text_ || IsAsciiText(clean)) return std::string();
    // Percent-escapes for every byte outside RFC 2231's attribute-chars,
    // in sections that never split an escape.
    constexpr size_t kSectionChars = 60;
    static const char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> sections(1, "UTF-8''");
    for (unsigned char c : clean) {
        std::string piece;
        if (c < 0x80 && (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c) != nullptr)) {
            piece = static_cast<char>(c);
        } else {
            piece = {'%', kHex[c >> 4], kHex[c & 15]};
        }
        // A section ends before a character's first byte only.
        bool startsCharacter = c < 0x80 || c >= 0xC0;
        if (sections.back().size() + piece.size() > kSectionChars && startsCharacter) sections.emplace_back();
        sections.back() += piece;
    }
    std::string out;
    if (sections.size() == 1) return "\r\n filename*=" + sections[0];
    for (size_t i = 0; i < sections.size(); ++i) {
        out += i == 0 ? "\r\n" : ";\r\n";
        out += " filename*" + std::to_string(i) + "*=" + sections[i];
    }
    return out;
}

bool MailComposer::AddAttachment(const char* entry, size_t length, MessageFile& file) {
    AttachmentEntry parts = SplitAttachmentEntry(entry, length);
    std::string type = parts.type.empty() ? ContentTypeFor(parts.name.c_str()) : OneLine(parts.type);
    bool asMessage = type == "message/rfc822";
    PCStr shown;
    ShownName(parts.name.c_str(), shown);
    const char* name = shown.Buffer == nullptr ? "" : shown.Buffer;

    // The head is built whole, however long the shown name is.
    std::string head;
    head.reserve(256 + 2 * static_cast<size_t>(shown.Length));
    head.append("\r\n--").append(Boundary).append("\r\nContent-Type: ").append(type);
    head.append(";\r\n name=\"").append(name).append("\"\r\nContent-Transfer-Encoding: ");
    head.append(asMessage ? "7bit" : "base64");
    const std::string extended = ExtendedFileName(parts.name.c_str());
    if (extended.empty())
        head.append("\r\nContent-Disposition: attachment;\r\n filename=\"").append(name).append("\"\r\n\r\n");
    else
        head.append("\r\nContent-Disposition: attachment;").append(extended).append("\r\n\r\n");
    if (!file.Write(head.data(), head.size())) {
        SetError(kErrorTempWrite);
        return false;
    }

    std::string quoted(entry == nullptr ? "" : std::string(entry, length).substr(0, kEntryShown));
    platform::File in(platform::OpenFile(parts.path.c_str(), platform::kAccessRead,
                                         platform::Disposition::OpenExisting, platform::kFlagSequential));
    if (!in.valid()) {
        SetError((kErrorAttachmentMissing + quoted).c_str());
        return false;
    }
    if (!platform::IsPlainFile(in.get())) {  // a device or pipe may never end
        SetError((kErrorAttachmentNotPlain + quoted).c_str());
        return false;
    }

    std::vector<char> block(kReadBlock);
    std::vector<char> lineBlock(asMessage ? 0 : Base64LinesSize(kReadBlock, kLineBytes));
    PCStr encoded;
    size_t have = 0;  // bytes in block not yet encoded
    DataLineFilter lines;
    for (;;) {
        long n = platform::ReadFile(in.get(), block.data() + have, block.size() - have);
        if (n < 0) {
            SetError((kErrorAttachmentRead + quoted).c_str());
            return false;
        }
        bool end = n == 0;
        have += static_cast<size_t>(n);
        encoded.Clear();
        size_t done;
        const char* out = nullptr;
        size_t outSize = 0;
        if (asMessage) {
            // A message goes out as it is, in DATA form.
            lines.Feed(block.data(), have, encoded);
            if (end) lines.Finish(encoded);
            done = have;
            out = encoded.Buffer;
            outSize = static_cast<size_t>(encoded.Length);
        } else {
            // Whole lines only, until the end: the last line may be short.
            // The lines are encoded straight into the output block.
            done = end ? have : have - have % kLineBytes;
            outSize = Base64EncodeLines(block.data(), done, kLineBytes, lineBlock.data());
            out = lineBlock.data();
        }
        if (outSize > 0 && !file.Write(out, outSize)) {
            SetError(kErrorTempWrite);
            return false;
        }
        std::memmove(block.data(), block.data() + done, have - done);
        have -= done;
        if (end) return true;
    }
}

bool MailComposer::WriteMultipart(const char* body, const char* files, const char* contentTypeLine,
                                  MessageFile& file) {
    error_[0] = '\0';
    if (body == nullptr) body = "\r\n";
    PCStr converted;
    int count = 0;
    if (Mode != MODE_QP) count = Convert(body, converted);

    PCStr text;
    text.AddStr(kMimeVersionLines);
    std::string head = "Content-Type: multipart/mixed; boundary=\"";
    head.append(Boundary).append("\"\r\n\r\n--").append(Boundary).append("\r\n");
    text.Add(head.data(), static_cast<int>(head.size()));
    if (contentTypeLine != nullptr) {
        static const char* const kEncodings[] = {"7bit", "base64", "quoted-printable"};
        int how = Mode == MODE_QP ? kContentQuotedPrintable : Mode == MODE_BASE64 ? kContentBase64 : kContentText;
        DataLineFilter lineFilter;
        lineFilter.Feed(contentTypeLine, std::strlen(contentTypeLine), text);
        lineFilter.Finish(text);
        text.AddStr("\r\nContent-Transfer-Encoding: ");
        text.AddStr(kEncodings[how]);
        text.AddStr("\r\n\r\n");
        AppendTextContent(body, converted, how, text);
    } else if (count != 0 && Mode == MODE_BASE64) {
        // The UTF-8 mode's text: UTF-8 in Base64.
        std::string partHead = std::string("Content-Type: text/plain; charset=") + Charset +
                               "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        text.AddStr(partHead.c_str());
        AppendTextContent(body, converted, kContentBase64, text);
    } else if (count != 0) {
        text.AddStr("Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\n\r\n");
        AppendTextContent(body, converted, kContentText, text);
    } else {
        text.AddStr("Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n");
        PCStr unchanged;
        unchanged.AddStr(body);
        AppendTextContent(body, unchanged, kContentText, text);
    }
    if (text.Length < 2 || std::memcmp(text.Buffer + text.Length - 2, "\r\n", 2) != 0) text.Add("\r\n", 2);

    if (!file.IsSink() && !file.Create()) {
        SetError(kErrorTempFile);
        return false;
    }
    if (!file.Write(text.Buffer, static_cast<size_t>(text.Length))) {
        SetError(kErrorTempWrite);
        return false;
    }
    text.Clear();

    const char* at = files == nullptr ? "" : files;
    if (*at != '\0') {
        for (;;) {
            const char* tab = FindChar(at, '\t');
            size_t length = tab == nullptr ? std::strlen(at) : static_cast<size_t>(tab - at);
            if (!AddAttachment(at, length, file)) return false;
            if (tab == nullptr) break;
            at = tab + 1;
        }
    }

    std::string close = "\r\n--";
    close.append(Boundary).append("--\r\n");
    if (!file.Write(close.data(), close.size()) || !file.Finish()) {
        SetError(kErrorTempWrite);
        return false;
    }
    return true;
}

char* MailComposer::ComposeMultipart(const char* body, const char* files, const char* contentTypeLine) {
    MessageFile file;
    if (!WriteMultipart(body, files, contentTypeLine, file)) return nullptr;
    // Reached only on success: ownership of the file passes to the caller, who must also free the
    // returned name with delete[]. On the null return above, the destructor deletes what was
    // written.
    file.Release();
    size_t n = std::strlen(file.Name());
    char* name = new char[n + 1];
    std::memcpy(name, file.Name(), n + 1);
    return name;
}

}  // namespace pelko
