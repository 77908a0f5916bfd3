// The quick scan: one pass over the raw file, read line by line straight
// from its mapping.  It reports the header fields, the first part's text as
// written (no transfer decoding) and the names of attached files; it never
// writes a file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "codec/charset.h"
#include "codec/header_decode.h"
#include "codec/text_mode.h"
#include "codec/jis_text.h"
#include "core/ascii.h"
#include "core/error_text.h"
#include "core/result_array.h"
#include "core/text.h"
#include "mime/decode_driver.h"
#include "mime/entity.h"
#include "mime/extended_params.h"
#include "mime/field_tokens.h"
#include "mime/result_strings.h"
#include "platform/file.h"

namespace pelko {

namespace {

// The delimiter line's start ("--" and the boundary) is kept in a buffer of
// this size, its terminating zero included: a longer boundary is cut, and
// the lines are matched against the cut text.
constexpr size_t kBoundarySize = 1024;
// A "File: NAME" line is cut to fit a buffer of this size, its zero included.
constexpr size_t kFileLineSize = 512;

constexpr char kContentType[] = "Content-Type:";
constexpr size_t kContentTypeLength = sizeof kContentType - 1;
constexpr char kBoundaryParam[] = "boundary=";
constexpr size_t kBoundaryParamLength = sizeof kBoundaryParam - 1;
constexpr char kPlainName[] = "name=\"";
constexpr size_t kPlainNameLength = sizeof kPlainName - 1;
constexpr char kExtendedName[] = "name*";
// A header text that grew is searched again from this many bytes before
// its old end: a name=" that the new piece completes starts there at the
// earliest (one byte short of the whole mark in the old text).
constexpr size_t kNameOverlap = kPlainNameLength - 1;
constexpr char kBodyPrefix[] = "Body: ";
constexpr size_t kBodyPrefixLength = sizeof kBodyPrefix - 1;
constexpr char kFilePrefix[] = "File: ";
constexpr char kDelimiterMark[] = "--";

enum class Multipart { None, Single, Alternative, Mixed };

// The lines of the mapped file without their ends (CR LF, a lone LF or a
// lone CR), each as long as it is: a line is never cut into pieces, so a
// long field keeps its colon and a long body line gains no line break.  A
// line ends for the scan at a zero byte, as the header texts do.
//
// The pages behind the scan are handed back as it goes, inside a long line
// too: a mail of one line of gigabytes keeps no more of its mapping
// resident than a mail of short lines does.
class ScanLines {
public:
    explicit ScanLines(const char* name) { view_.Open(name, true); }
    bool Next(std::string_view& line) {
        ReleaseLastLine();
        if (!view_.mapped || pos_ >= view_.size) return false;
        const char* d = reinterpret_cast<const char*>(view_.data);
        // The line end and the first zero byte, found one step at a time.
        int64_t end = pos_;
        int64_t zero = -1;
        for (;;) {
            const int64_t from = end;
            const int64_t stop = view_.size - end > kStep ? end + kStep : view_.size;
            while (end < stop && d[end] != '\r' && d[end] != '\n') ++end;
            if (zero < 0) {
                const void* z = std::memchr(d + from, '\0', static_cast<size_t>(end - from));
                if (z != nullptr) zero = static_cast<const char*>(z) - d;
            }
            if (end < stop || stop == view_.size) break;
            view_.ScanPassed(end);
        }
        int64_t cut = zero >= 0 ? zero : end;
        line = std::string_view(d + pos_, static_cast<size_t>(cut - pos_));
        lineStart_ = pos_;
        pos_ = end;
        if (pos_ < view_.size) {
            bool cr = d[pos_++] == '\r';
            if (cr && pos_ < view_.size && d[pos_] == '\n') ++pos_;
        }
        view_.ScanPassed(pos_);
        return true;
    }

private:
    static constexpr int64_t kStep = MimeFileView::kReleaseStep;

    // The caller may have read the last line whole (the body text is copied
    // from it), bringing its pages back: a long one is handed back again
    // once the caller asks for the next line, keeping the usual window.
    void ReleaseLastLine() {
        if (!view_.mapped || pos_ - lineStart_ <= 2 * kStep) return;
        platform::ReleaseMappedPages(view_.data, static_cast<uint64_t>(lineStart_),
                                     static_cast<uint64_t>(pos_ - kStep));
        lineStart_ = pos_;
    }

    MimeFileView view_;
    int64_t pos_ = 0;
    int64_t lineStart_ = 0;
};

bool IsFolded(std::string_view line) {
    return !line.empty() && ContinuesField(static_cast<unsigned char>(line[0]));
}

// A later part's header is only searched for name=" (never shown), and a
// name split by a fold is still found there: its continuation lines join
// without their leading bytes.
std::string_view SkipFolded(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && ContinuesField(static_cast<unsigned char>(line[i]))) ++i;
    return line.substr(i);
}

bool StartsWith(std::string_view line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

// A "File: " line cut to the line buffer; UTF-8 text is cut before a
// character, never inside one.
void CutFileLine(std::string& line) {
    if (line.size() < kFileLineSize) return;
    size_t cut = kFileLineSize - 1;
    if (EntryTextMode() == TextMode::Utf8)
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
}

// "File: " and the name of a part's header text, cut to the line buffer:
// the RFC 2231 filename* or name* when `fields` (the header lines joined
// with '\n') has one, else the text that follows `name="` at or after
// `from` in `text` (header-decoded, ISO-2022-JP converted).
bool FileLineFor(const std::string& text, size_t from, std::string_view fields, std::string& line) {
    std::optional<ExtendedValue> extended = ExtendedParamIn(fields, "filename");
    if (!extended) extended = ExtendedParamIn(fields, "name");
    if (extended) {
        line = kFilePrefix + ExtendedValueText(*extended);
    } else {
        size_t at = text.find(kPlainName, from);
        if (at == std::string::npos) return false;
        at += kPlainNameLength;
        size_t close = text.find('"', at);
        line = kFilePrefix + DecodeName(text.substr(at, close == std::string::npos ? std::string::npos
                                                                                   : close - at));
    }
    CutFileLine(line);
    return true;
}

// What the mail's own header says of its body: a multipart with the start
// of its delimiter lines, or a single named part that is no text (the body
// is then only its "File: " line).
struct BodyShape {
    Multipart kind = Multipart::None;
    std::string delimiter = kDelimiterMark;
    std::string fileLine;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where the value of a Content-Type field begins: past the colon and the
// blanks after it (a field may have none, or a tab that was a fold).
size_t ContentTypeValueAt(const std::string& field) {
    size_t at = kContentTypeLength;
    while (at < field.size() && IsBlank(field[at])) ++at;
    return at;
}

// The boundary parameter's value at `at` (just past "boundary="): the
// quoted text, or the text up to the next parameter without the blanks
// that end it.  The blanks inside an unquoted value stay: a value folded
// over several lines keeps them.
std::string BoundaryAt(const std::string& field, size_t at) {
    if (at < field.size() && field[at] == '"') {
        size_t close = field.find('"', at + 1);
        return field.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
    }
    size_t end = std::min(field.find(';', at), field.size());
    while (end > at && IsBlank(field[end - 1])) --end;
    return field.substr(at, end - at);
}

// What a Content-Type field of the mail's header tells the shape: a
// multipart type with a boundary, or (for QUICK2) a named part that is no
// text.
void NoteContentType(const std::string& field, bool headerOnly, BodyShape& shape) {
    const size_t valueAt = ContentTypeValueAt(field);
    const char* value = field.c_str() + valueAt;
    // A single part's name=" is searched from one byte into the value: the
    // value begins with its type, and no type is a name.
    const size_t nameFrom = valueAt + 1;
    size_t boundary = field.find(kBoundaryParam);
    if (StartsNoCase(value, "multipart/") && boundary != std::string::npos) {
        shape.delimiter += BoundaryAt(field, boundary + kBoundaryParamLength);
        if (shape.delimiter.size() >= kBoundarySize) shape.delimiter.resize(kBoundarySize - 1);
        shape.kind = field.find("/alternative") != std::string::npos ? Multipart::Alternative
                                                                     : Multipart::Mixed;
    } else if (!StartsNoCase(value, "text") && !headerOnly &&
               FileLineFor(field, nameFrom, field, shape.fileLine)) {
        shape.kind = Multipart::Single;
    }
}

// Stores one unfolded field of the mail's header; false when it is no
// field at all (it has no colon).
bool FinishField(std::string& field, bool headerOnly, BodyShape& shape, intptr_t* results) {
    if (FindChar(field.c_str(), ':') == nullptr) return false;
    if (StartsNoCase(field.c_str(), kContentType)) NoteContentType(field, headerOnly, shape);
    StoreHeaderField(results, field);
    field.clear();
    return true;
}

// Reads the mail's header up to its blank line (or the end of the file),
// unfolding and storing each field.  Blank lines before the first field
// are passed over.  False when a line is no field.
bool ReadHeaderBlock(ScanLines& file, bool headerOnly, BodyShape& shape, intptr_t* results) {
    std::string field;
    std::string_view line;
    while (file.Next(line)) {
        if (IsFolded(line)) {
            field += line;
            continue;
        }
        if (field.empty()) {
            field = line;
            continue;
        }
        if (!FinishField(field, headerOnly, shape, results)) return false;
        if (line.empty()) return true;
        field = line;
    }
    return field.empty() || FinishField(field, headerOnly, shape, results);
}

// The whole body as written, each line ended by CR LF.
void CopyWholeBody(ScanLines& file, std::string& text) {
    std::string_view line;
    while (file.Next(line)) text.append(line).append("\r\n");
}

// The first part's text as written: the preamble and the part's header are
// passed over, and the text runs to the next delimiter line, which is read
// too.
void CopyFirstPart(ScanLines& file, const std::string& delimiter, std::string& text) {
    std::string_view line;
    while (file.Next(line) && !StartsWith(line, delimiter)) {}
    while (file.Next(line) && !line.empty()) {}
    while (file.Next(line) && !StartsWith(line, delimiter)) text.append(line).append("\r\n");
}

// The raw text behind "Body: " in the entry's text mode: ISO-2022-JP to
// Shift_JIS in the default mode, else read as text that declares no charset
// (the scan reads no part's charset, and decodes no transfer encoding).
void ToModeText(std::string& body) {
    const TextMode mode = EntryTextMode();
    if (mode == TextMode::Classic) {
        JisToSjis(body);
    } else {
        body = kBodyPrefix + ModeTextFromCharset(std::string_view(body).substr(kBodyPrefixLength), "", mode);
    }
}

// The header text of a later part and where its first name=" (or an RFC
// 2231 name*) is; `fields` keeps the lines apart for the parameter search.
// The text is searched only where it grew, so that a long header costs no
// more than its length.
struct PartHeader {
    std::string text;
    std::string fields;
    size_t named = std::string::npos;
    void Append(std::string_view piece, bool continuation) {
        size_t from = text.size() >= kNameOverlap ? text.size() - kNameOverlap : 0;
        text += piece;
        if (!continuation && !fields.empty()) fields += '\n';
        fields += piece;
        if (named == std::string::npos) {
            named = text.find(kPlainName, from);
            if (named == std::string::npos && text.find(kExtendedName, from) != std::string::npos) named = from;
        }
    }
    // Stores the part's "File: " line when it names a file, and starts over.
    void StoreNameAndClear(intptr_t* results) {
        std::string found;
        if (named != std::string::npos && FileLineFor(text, named, fields, found)) StoreString(results, found);
        text.clear();
        fields.clear();
        named = std::string::npos;
    }
};

// The names of files in the parts after the first.  A part's header is
// read to its end once it names a file, so that an RFC 2231 filename*
// after a plain name=" still wins.
void NameLaterParts(ScanLines& file, const std::string& delimiter, intptr_t* results) {
    bool inHeader = true;
    PartHeader part;
    std::string_view line;
    while (file.Next(line)) {
        if (!inHeader) {
            if (StartsWith(line, delimiter)) inHeader = true;
            continue;
        }
        if (line.empty()) {
            part.StoreNameAndClear(results);
            inHeader = false;
        } else if (part.named != std::string::npos && StartsWith(line, delimiter)) {
            part.StoreNameAndClear(results);  // a part without a body
        } else if (!IsFolded(line)) {
            part.Append(line, false);
        } else {
            part.Append(SkipFolded(line), true);
        }
    }
    if (inHeader) part.StoreNameAndClear(results);
}

// What QUICK2 adds after the header fields: "Body: " with the raw text of
// the body or of its first part (a single named part: its "File: " line),
// then the names of a multipart/mixed mail's later parts.
void ScanBody(ScanLines& file, const BodyShape& shape, intptr_t* results) {
    if (shape.kind == Multipart::Single) {
        StoreString(results, kBodyPrefix);
        StoreString(results, shape.fileLine);
        return;
    }
    std::string text = kBodyPrefix;
    if (shape.kind == Multipart::None) CopyWholeBody(file, text);
    else CopyFirstPart(file, shape.delimiter, text);
    ToModeText(text);
    StoreString(results, text);
    if (shape.kind == Multipart::Mixed) NameLaterParts(file, shape.delimiter, results);
}

}  // namespace

int QuickScan(const char* command, const char* mailFile, intptr_t* results, char* error) {
    const bool headerOnly = EqualNoCase(command, std::strlen(command), "QUICK1");
    ScanLines file(mailFile);
    BodyShape shape;
    results[0] = 0;
    if (!ReadHeaderBlock(file, headerOnly, shape, results)) {
        ReleaseResults(results);
        SetErrorText(error, "Invalid file.");
        return 0;
    }
    if (!headerOnly) ScanBody(file, shape, results);
    return static_cast<int>(results[0]);
}

}  // namespace pelko
