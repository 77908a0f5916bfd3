// The quick scan: one pass over the raw file, read line by line straight
// from its mapping.  It reports the header fields, the first part's text as
// written (no transfer decoding) and the names of attached files; it never
// writes a file.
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

constexpr size_t kBoundarySize = 1024;  // with its leading "--"
constexpr size_t kFileLineSize = 512;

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

// "File: " and the name of a part's header text, cut to the line buffer:
// the RFC 2231 filename* or name* when `fields` (the header lines joined
// with '\n') has one, else the text that follows `name="` at or after
// `from` in `text` (header-decoded, ISO-2022-JP converted).
bool FileLineFor(const std::string& text, size_t from, std::string_view fields, std::string& line) {
    std::optional<ExtendedValue> extended = ExtendedParamIn(fields, "filename");
    if (!extended) extended = ExtendedParamIn(fields, "name");
    if (extended) {
        line = "File: " + ExtendedValueText(*extended);
    } else {
        size_t at = text.find("name=\"", from);
        if (at == std::string::npos) return false;
        at += 6;
        size_t close = text.find('"', at);
        line = "File: " + DecodeName(text.substr(at, close == std::string::npos ? std::string::npos
                                                                               : close - at));
    }
    if (line.size() >= kFileLineSize) {
        size_t cut = kFileLineSize - 1;
        // UTF-8 text is cut before a character, never inside one.
        if (EntryTextMode() == TextMode::Utf8)
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
    }
    return true;
}

// The header text of a later part and where its first name=" (or an RFC
// 2231 name*) is; `fields` keeps the lines apart for the parameter search.
struct PartHeader {
    std::string text;
    std::string fields;
    size_t named = std::string::npos;
    void Append(std::string_view piece, bool continuation) {
        size_t from = text.size() >= 5 ? text.size() - 5 : 0;
        text += piece;
        if (!continuation && !fields.empty()) fields += '\n';
        fields += piece;
        if (named == std::string::npos) {
            named = text.find("name=\"", from);
            if (named == std::string::npos && text.find("name*", from) != std::string::npos) named = from;
        }
    }
    void Clear() {
        text.clear();
        fields.clear();
        named = std::string::npos;
    }
};

bool StartsWith(std::string_view line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int QuickScan(const char* command, const char* mailFile, intptr_t* results, char* error) {
    const bool headerOnly = EqualNoCase(command, std::strlen(command), "QUICK1");
    ScanLines file(mailFile);
    std::string field;
    std::string boundary = "--";
    std::string fileLine;
    Multipart kind = Multipart::None;
    results[0] = 0;

    // Finishes the pending field; false when it is not a field at all.
    auto finish = [&]() -> bool {
        if (FindChar(field.c_str(), ':') == nullptr) return false;
        if (StartsNoCase(field.c_str(), "Content-Type:")) {
            const char* value = field.size() > 14 ? field.c_str() + 14 : "";
            size_t b = field.find("boundary=");
            if (StartsNoCase(value, "multipart/") && b != std::string::npos) {
                b += 9;
                std::string text;
                if (b < field.size() && field[b] == '"') {
                    size_t close = field.find('"', b + 1);
                    text = field.substr(b + 1, close == std::string::npos ? std::string::npos
                                                                          : close - b - 1);
                } else {
                    text = field.substr(b);
                }
                boundary += text;
                if (boundary.size() >= kBoundarySize) boundary.resize(kBoundarySize - 1);
                kind = field.find("/alternative") != std::string::npos ? Multipart::Alternative
                                                                       : Multipart::Mixed;
            } else if (!StartsNoCase(value, "text") && !headerOnly &&
                       FileLineFor(field, 15, field, fileLine)) {
                kind = Multipart::Single;
            }
        }
        StoreHeaderField(results, field);
        field.clear();
        return true;
    };

    auto invalid = [&]() {
        ReleaseResults(results);
        SetErrorText(error, "Invalid file.");
        return 0;
    };

    std::string_view line;
    bool headerEnded = false;
    while (!headerEnded && file.Next(line)) {
        if (IsFolded(line)) {
            field += line;
            continue;
        }
        if (field.empty()) {
            field = line;
            continue;
        }
        if (!finish()) return invalid();
        if (line.empty()) headerEnded = true;
        else field = line;
    }
    if (!headerEnded && !field.empty() && !finish()) return invalid();

    if (kind == Multipart::Single) {
        if (!headerOnly) {
            StoreString(results, "Body: ");
            StoreString(results, fileLine);
        }
        return static_cast<int>(results[0]);
    }
    if (headerOnly) return static_cast<int>(results[0]);

    std::string text = "Body: ";
    if (kind == Multipart::None) {
        while (file.Next(line)) text.append(line).append("\r\n");
    } else {
        while (file.Next(line) && !StartsWith(line, boundary)) {}
        while (file.Next(line) && !line.empty()) {}
        while (file.Next(line) && !StartsWith(line, boundary)) text.append(line).append("\r\n");
    }
    const TextMode mode = EntryTextMode();
    if (mode == TextMode::Classic) {
        JisToSjis(text);
    } else {
        // The raw text as undeclared text of the mode (not transfer-decoded).
        text = "Body: " + ModeTextFromCharset(std::string_view(text).substr(6), "", mode);
    }
    StoreString(results, text);

    if (kind == Multipart::Mixed) {
        // The names of files in the later parts.  The part header P is
        // searched for name=" only where it grew, so that a long header
        // costs no more than its length.
        bool inHeader = true;
        PartHeader part;
        std::string found;
        auto storeName = [&]() {
            if (part.named != std::string::npos && FileLineFor(part.text, part.named, part.fields, found))
                StoreString(results, found);
        };
        // A part's header is read to its end once it names a file, so that
        // an RFC 2231 filename* after a plain name=" still wins.
        while (file.Next(line)) {
            if (!inHeader) {
                if (StartsWith(line, boundary)) inHeader = true;
                continue;
            }
            if (line.empty()) {
                storeName();
                part.Clear();
                inHeader = false;
            } else if (part.named != std::string::npos && StartsWith(line, boundary)) {
                storeName();  // a part without a body
                part.Clear();
            } else if (!IsFolded(line)) {
                part.Append(line, false);
            } else {
                part.Append(SkipFolded(line), true);
            }
        }
        if (inHeader) storeName();
    }
    return static_cast<int>(results[0]);
}

}  // namespace pelko
