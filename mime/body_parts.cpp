#include "mime/body_parts.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/charset.h"
#include "codec/text_mode.h"
#include "codec/jis_text.h"
#include "codec/quoted_printable.h"
#include "codec/uuencode.h"
#include "core/ascii.h"
#include "core/error_text.h"
#include "core/result_array.h"
#include "core/staged_file.h"
#include "core/text.h"
#include "mime/entity.h"
#include "mime/result_strings.h"
#include "platform/file.h"

namespace pelko {

namespace {

constexpr int kLineSize = 4000;      // lines of at most 3,999 bytes
constexpr size_t kTargetSize = 512;  // an attachment's path
constexpr size_t kUuTargetSize = 1024;
// What a number "(n)" adds to a name, n up to 999999.
constexpr size_t kNumberRoom = 8;
// A uuencode begin line, "begin NNN name": the mode from offset 6, a space
// at offset 9, the file name from offset 10.
constexpr int kUuModeOffset = 6;
constexpr int kUuNameOffset = 10;
// A shortened name keeps an extension of at most this many bytes.
constexpr size_t kKeptExtensionMax = 16;

// Buffered writes of one output file, staged under a temporary name until
// it is whole (see core/staged_file.h).  The buffer lives on the heap: the
// caller's thread may have a small stack.
class OutputFile {
public:
    static constexpr size_t kBufferSize = 1 << 16;

    bool Open(const char* path) {
        used_ = 0;
        if (!file_.Open(path)) return false;
        if (buffer_.empty()) buffer_.resize(kBufferSize);
        return true;
    }
    void Write(const void* data, size_t n) {
        if (!file_.valid() || n == 0) return;
        if (used_ + n > kBufferSize) Flush();
        if (n >= kBufferSize) {
            file_.Write(data, n);
            return;
        }
        std::memcpy(buffer_.data() + used_, data, n);
        used_ += n;
    }
    // Renames the whole file into place; false (and no file under the
    // final name) when a write or the rename failed.
    bool Close() {
        if (!file_.valid()) return true;
        Flush();
        return file_.Commit();
    }

private:
    void Flush() {
        if (used_ > 0) file_.Write(buffer_.data(), used_);
        used_ = 0;
    }
    StagedFile file_;  // an unfinished file is removed with it
    size_t used_ = 0;
    std::vector<char> buffer_;
};

int Count(const DecodeState& s) { return static_cast<int>(s.results[0]); }
void Store(DecodeState& s, const std::string& text) { StoreString(s.results, text); }
void SetError(DecodeState& s, const char* text) { SetErrorText(s.error, text); }
// A file that could not be made or written whole fails the decode.
bool CantCreate(DecodeState& s) {
    SetError(s, "file can't create");
    return false;
}

constexpr char kBodyPrefix[] = "Body: ";

// Finishing the body text: in the default mode ISO-2022-JP and EUC-JP to
// Shift_JIS; in the other modes the part's charset (`label`, empty when it
// declares none) to the mode's text, one translation for the whole part.
void FinishBody(std::string& text, bool euc, const std::string& label) {
    const TextMode mode = EntryTextMode();
    if (mode != TextMode::Classic) {
        const size_t prefix = text.compare(0, sizeof kBodyPrefix - 1, kBodyPrefix) == 0 ? sizeof kBodyPrefix - 1 : 0;
        std::string converted = ModeTextFromCharset(std::string_view(text).substr(prefix), label, mode);
        text.replace(prefix, std::string::npos, converted);
        return;
    }
    JisToSjis(text);
    if (euc) {
        int n = 0;
        char* sjis = EucToSjis(text.data(), static_cast<int>(text.size()), &n);
        if (sjis != nullptr) text.assign(sjis, static_cast<size_t>(n));
        delete[] sjis;
    }
}

// A path in the output folder for a name from the mail, numbered as the
// prefix mode asks (only when a file will be written: numbering in mode 2
// moves a file).  False when it does not fit `size` bytes.
bool MakeTarget(DecodeState& s, const std::string& name, size_t size, bool number,
                std::string& target) {
    // Room for the name: what the path buffer leaves after the folder.
    size_t used = s.outputDir.size() + 1;
    size_t room = used < size ? size - used : 0;
    std::string fitted;
    if (!FitFileName(SafeFileName(name), room, fitted)) return false;
    target = s.outputDir + fitted;
    if (target.size() >= size) return false;
    if (number && (s.prefixMode == kNumberNew || s.prefixMode == kNumberOld)) {
        std::vector<char> path(size);
        std::memcpy(path.data(), target.c_str(), target.size() + 1);
        int& next = s.nextNumber[target];
        if (next < 1) next = 1;
        if (!NumberExistingName(path.data(), size, s.prefixMode, &next)) return false;
        target = path.data();
    }
    return true;
}

enum class Encoding { Base64, QuotedPrintable, Uuencode, Plain };

Encoding EncodingOf(MimeEntity& leaf) {
    const auto& e = leaf.Encoding();
    if (!e) return Encoding::Plain;
    if (SameNoCase(*e, "base64")) return Encoding::Base64;
    if (SameNoCase(*e, "quoted-printable")) return Encoding::QuotedPrintable;
    if (SameNoCase(*e, "X-uuencode")) return Encoding::Uuencode;
    return Encoding::Plain;
}

bool IsLine(const char* line, int n, const char* text) {
    return static_cast<size_t>(n) == std::strlen(text) && std::memcmp(line, text, n) == 0;
}

// "begin NNN name": a number above 400 at offset 6 and a space at offset 9.
bool IsUuBegin(const char* line, int n) {
    if (n < kUuNameOffset || std::memcmp(line, "begin ", kUuModeOffset) != 0 || line[kUuNameOffset - 1] != ' ')
        return false;
    long mode = 0;
    for (int i = kUuModeOffset; i < n && line[i] >= '0' && line[i] <= '9' && mode < 100000; ++i)
        mode = mode * 10 + (line[i] - '0');
    return mode > 400;
}

// The lines of a leaf as the entity gives them: pieces of at most 3,999
// bytes.  AtLineStart tells whether a piece begins a line of the file, so
// that the end of a long line is never taken for the blank line that ends
// a header, and its middle never for a begin or end line.
class LeafLines {
public:
    LeafLines(MimeEntity& leaf, char* line) : leaf_(leaf), line_(line) {}
    int First() {
        atStart_ = true;
        return Track(leaf_.ReadFirstLine(line_, kLineSize));
    }
    int Next() {
        atStart_ = endedLine_;
        return Track(leaf_.ReadLine(line_, kLineSize));
    }
    bool AtLineStart() const { return atStart_; }

private:
    int Track(int n) {
        // A piece ends its line with CR LF, or with the LF of a CR that
        // ended the piece before.
        bool lf = n > 0 && line_[n - 1] == '\n';
        endedLine_ = lf && (n >= 2 ? line_[n - 2] == '\r' : lastCr_);
        lastCr_ = n > 0 && line_[n - 1] == '\r';
        return n;
    }
    MimeEntity& leaf_;
    char* line_;
    bool atStart_ = true;
    bool endedLine_ = true;
    bool lastCr_ = false;
};

// Decodes one body line into out (kLineSize + 1 bytes), zero-terminated
// after the bytes it returns the count of.
int DecodeLine(DecodeState& s, Encoding enc, char* line, int n, char* out) {
    switch (enc) {
        case Encoding::Base64: {
            int got = s.base64.Decode(line, n, out, kLineSize);
            if (got >= 0) return got;
            out[kLineSize] = '\0';  // the output filled up: no terminator of its own
            return kLineSize;
        }
        case Encoding::QuotedPrintable:
            return DecodeQuotedPrintableLine(line, static_cast<size_t>(n), out, kLineSize);
        case Encoding::Uuencode: {
            int got = DecodeUuLine(line, static_cast<size_t>(n), reinterpret_cast<unsigned char*>(out));
            out[got] = '\0';
            return got;
        }
        case Encoding::Plain:
            break;
    }
    std::memcpy(out, line, static_cast<size_t>(n));
    out[n] = '\0';
    return n;
}

// The uuencoded block that starts at the begin line in `line`; reads the
// leaf up to its "end" line.  False after "file can't create".
bool ExtractUuBlock(DecodeState& s, LeafLines& lines, char* line, int n) {
    std::string name(line + kUuNameOffset, static_cast<size_t>(n - kUuNameOffset));
    name.resize(std::strlen(name.c_str()));
    JisToSjis(name);
    std::string target;
    OutputFile out;
    if (s.noFiles) {
        target = name.substr(0, name.find_first_of("\r\n"));
        if (target.size() >= kUuTargetSize) target.resize(kUuTargetSize - 1);
    } else {
        std::string base = BaseName(name);
        base = base.substr(0, base.find_first_of("\r\n"));
        if (!MakeTarget(s, base, kUuTargetSize, true, target) || !out.Open(target.c_str()))
            return CantCreate(s);
    }
    unsigned char decoded[64];
    while ((n = lines.Next()) >= 0) {
        if (lines.AtLineStart() && IsLine(line, n, "end\r\n")) break;
        if (!s.noFiles) out.Write(decoded, static_cast<size_t>(DecodeUuLine(line, n, decoded)));
    }
    // A block that could not be written whole is reported like an
    // attachment: its name would point at no file.
    if (!out.Close()) return CantCreate(s);
    Store(s, "File: " + target);
    return true;
}

// The first text leaf: the body string, with uuencoded blocks cut out.
bool HandleBodyLeaf(DecodeState& s, MimeEntity& leaf, char* line, char* out) {
    MimeParam* charset = FindParam(leaf, "charset");
    const std::string label = charset && charset->Value() ? *charset->Value() : std::string();
    bool euc = SameNoCase(label, "euc-jp");
    Encoding enc = EncodingOf(leaf);
    if (enc == Encoding::Uuencode) enc = Encoding::Plain;
    std::string text = "Body: ";
    s.bodySlot = Count(s) + 1;
    bool inBody = false;
    bool blockMet = false;
    LeafLines lines(leaf, line);
    for (int n = lines.First(); n >= 0; n = lines.Next()) {
        int got = 0;
        out[0] = '\0';
        if (inBody) got = DecodeLine(s, enc, line, n, out);
        else if (lines.AtLineStart() && IsLine(line, n, "\r\n")) inBody = true;
        if (lines.AtLineStart() && IsUuBegin(line, n)) {
            if (!text.empty()) {
                FinishBody(text, euc, label);
                Store(s, text);
                text.clear();
            }
            blockMet = true;
            if (!ExtractUuBlock(s, lines, line, n)) return false;
            continue;
        }
        if (!blockMet && got > 0) text.append(out, strnlen(out, static_cast<size_t>(got)));
    }
    if (s.head) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "Body-Length: %ld", static_cast<long>(text.size()));
        Store(s, buffer);
    } else if (!blockMet) {
        FinishBody(text, euc, label);
        Store(s, text);
    }
    return true;
}

bool HasBodySlot(const DecodeState& s) { return s.bodySlot >= 1 && s.bodySlot <= Count(s); }

// Writes the body with the content joined to it into its slot.
void FlushJoinedBody(DecodeState& s) {
    if (!s.bodyJoined) return;
    s.bodyJoined = false;
    if (HasBodySlot(s)) {
        FreeResultString(reinterpret_cast<char*>(s.results[s.bodySlot]));
        s.results[s.bodySlot] = reinterpret_cast<intptr_t>(
            NewResultString(s.joinedBody.data(), static_cast<int>(s.joinedBody.size())));
    }
    std::string().swap(s.joinedBody);
}

// Where the content of an unnamed part goes: after CR LF at the end of the
// body when there is one (kept in the state until the walk ends, so that
// many such parts never copy the body again and again), else into `own`,
// which starts as "Body: ".
std::string* BodySink(DecodeState& s, std::string& own) {
    if (!HasBodySlot(s)) {
        own = "Body: ";
        return &own;
    }
    if (!s.bodyJoined) {
        s.joinedBody = reinterpret_cast<const char*>(s.results[s.bodySlot]);
        s.bodyJoined = true;
    }
    s.joinedBody += "\r\n";
    return &s.joinedBody;
}

// No body string yet (an unnamed part before any text part): this content
// becomes the body, a string of its own.  When the array is full it is
// dropped, and the slot stays unset.
void StoreAsBody(DecodeState& s, const std::string& text) {
    int before = Count(s);
    Store(s, text);
    if (Count(s) > before) s.bodySlot = Count(s);
}

enum class Kind { Message, Html, Other };

Kind KindOf(MimeEntity& leaf) {
    if (leaf.Subtype() && SameNoCase(*leaf.Subtype(), "rfc822")) return Kind::Message;
    if (leaf.Subtype() && SameNoCase(*leaf.Subtype(), "html")) return Kind::Html;
    return Kind::Other;
}

// The name a leaf gives its content, decoded: an RFC 2231 form before the
// plain one, the disposition's filename before the type's name.  A plain
// type name beside charset=iso-2022-jp marks the content as ISO-2022-JP
// text (`jisText`).
struct LeafName {
    std::optional<std::string> text;
    bool jisText = false;
};

LeafName NameOf(MimeEntity& leaf) {
    LeafName name;
    std::optional<ExtendedValue> extended = leaf.ExtendedDispositionName();
    if (extended) {
        name.text = ExtendedValueText(*extended);
        return name;
    }
    std::optional<std::string> raw = leaf.DispositionName();
    if (!raw) {
        extended = ExtendedParamOf(leaf.Params(), "name");
        if (extended) {
            name.text = ExtendedValueText(*extended);
            return name;
        }
        MimeParam* param = FindParam(leaf, "name");
        if (param && param->Value()) {
            raw = *param->Value();
            MimeParam* charset = FindParam(leaf, "charset");
            name.jisText = charset && charset->Value() && SameNoCase(*charset->Value(), "iso-2022-jp");
        }
    }
    if (raw) name.text = DecodeName(*raw);
    return name;
}

// Where an attachment leaf's content goes: a file at `target` (written, or
// only named), or the body (an unnamed part that is neither html nor an
// attached mail), through `sink` unless HEAD only measures it.
struct Destination {
    std::string target;
    bool intoBody = false;
    std::string ownBody;
    std::string* sink = nullptr;
};

// Fills `to` for a leaf of `kind` and `name`; false when no path fits.
bool ChooseDestination(DecodeState& s, Kind kind, const LeafName& name, bool write, Destination& to) {
    if (name.text) {
        if (!write) {
            to.target = name.text->substr(0, kTargetSize - 1);
            return true;
        }
        return MakeTarget(s, BaseName(*name.text), kTargetSize, true, to.target);
    }
    if (kind == Kind::Other) {
        to.intoBody = true;
        if (!s.head) to.sink = BodySink(s, to.ownBody);
        return true;
    }
    // Numbered only when the file is written or the numbering has no side
    // effect (mode 1), so that HEAD never moves a file.
    bool number = write || (s.head && s.prefixMode == kNumberNew);
    return MakeTarget(s, kind == Kind::Message ? "rfc822.txt" : "mail.htm", kTargetSize, number, to.target);
}

// Decodes one line of an attachment leaf into `out`; plain text of a part
// that is neither html nor an attached mail has its ISO-2022-JP converted,
// and so has decoded text that its name marks as such.
size_t DecodeAttachmentLine(DecodeState& s, Encoding enc, Kind kind, bool jisText, char* line, int n,
                            char* out) {
    size_t got;
    if (enc == Encoding::Plain) {
        size_t length = static_cast<size_t>(n);
        if (kind == Kind::Other) length = JisToSjisSpan(line, length);
        std::memcpy(out, line, length);
        out[length] = '\0';
        got = length;
    } else {
        got = static_cast<size_t>(DecodeLine(s, enc, line, n, out));
    }
    if (kind == Kind::Other && jisText) got = JisToSjisSpan(out, got);
    return got;
}

// Decodes the leaf's content after its header into the body sink or into
// `file` (null when nothing is written); returns the decoded length.
long CopyLeafContent(DecodeState& s, MimeEntity& leaf, Kind kind, bool jisText, std::string* sink,
                     OutputFile* file, char* line, char* out) {
    const Encoding enc = EncodingOf(leaf);
    long total = 0;
    bool inBody = false;
    LeafLines lines(leaf, line);
    for (int n = lines.First(); n >= 0; n = lines.Next()) {
        if (!inBody) {
            inBody = lines.AtLineStart() && IsLine(line, n, "\r\n");
            continue;
        }
        size_t got = DecodeAttachmentLine(s, enc, kind, jisText, line, n, out);
        total += static_cast<long>(got);
        if (sink != nullptr) sink->append(out, got);
        else if (file != nullptr) file->Write(out, got);
    }
    return total;
}

// The leaf's result: its length (HEAD), its content as the body (an
// unnamed part before any text part), or its "File: " line once the file
// is whole.  False when the file could not be written whole.
bool ReportAttachment(DecodeState& s, Destination& to, OutputFile* file, long total) {
    if (s.head) {
        char buffer[kTargetSize + 64];
        std::snprintf(buffer, sizeof buffer, "File-Length: %ld %s", total, to.target.c_str());
        Store(s, buffer);
    } else if (to.intoBody) {
        if (to.sink == &to.ownBody) StoreAsBody(s, to.ownBody);
    } else if (file != nullptr) {
        if (!file->Close()) return false;
        Store(s, "File: " + to.target);
    } else if (!to.target.empty()) {
        Store(s, "File: " + to.target);
    }
    return true;
}

// Every leaf after the body leaf: written to a file, named, or measured.
bool HandleAttachmentLeaf(DecodeState& s, MimeEntity& leaf, char* line, char* out) {
    const Kind kind = KindOf(leaf);
    const LeafName name = NameOf(leaf);
    const bool write = !s.head && !s.noFiles;
    Destination to;
    if (!ChooseDestination(s, kind, name, write, to)) return CantCreate(s);
    OutputFile file;
    OutputFile* written = write && !to.intoBody ? &file : nullptr;
    if (written != nullptr && !file.Open(to.target.c_str())) return CantCreate(s);
    long total = CopyLeafContent(s, leaf, kind, name.jisText, to.sink, written, line, out);
    return ReportAttachment(s, to, written, total) || CantCreate(s);
}

}  // namespace

int WalkBodyParts(MimeMessage& message, DecodeState& s) {
    std::vector<char> line(kLineSize + 1);
    std::vector<char> out(kLineSize + 1);
    for (MimeEntity* leaf = message.FirstLeaf(); leaf != nullptr; leaf = message.NextLeaf()) {
        if (!leaf->OpenView()) {
            ReleaseResults(s.results);
            SetError(s, "Could not open body part.");
            return 0;
        }
        bool ok;
        if (!s.textDone && leaf->Type() && SameNoCase(*leaf->Type(), "text")) {
            s.textDone = true;
            FlushJoinedBody(s);  // this leaf's text is the body from now on
            ok = HandleBodyLeaf(s, *leaf, line.data(), out.data());
        } else {
            ok = HandleAttachmentLeaf(s, *leaf, line.data(), out.data());
        }
        leaf->CloseView();
        if (!ok) break;
    }
    FlushJoinedBody(s);
    return Count(s);
}

bool NumberExistingName(char* path, size_t size, int mode, int* next) {
    if (path == nullptr || size == 0) return false;
    std::string original = path;
    if (platform::GetPathKind(path) == platform::PathKind::Missing) return true;
    // The number goes before the extension of the file's own name: a '.' in
    // a folder of the path must never take it, or the numbered name would
    // point into another folder.
    const char* slash = FindLastChar(path, '/');
    const char* base = slash ? slash + 1 : path;
    const char* dot = FindLastChar(base, '.');
    std::string stem = dot ? original.substr(0, static_cast<size_t>(dot - path)) : original;
    std::string ext = dot ? original.substr(static_cast<size_t>(dot - path)) : "";
    std::vector<char> candidate(size);
    for (int n = next != nullptr && *next > 1 ? *next : 1; n < 1000000; ++n) {
        int len = std::snprintf(candidate.data(), size, "%s(%d)%s", stem.c_str(), n, ext.c_str());
        if (len < 0 || static_cast<size_t>(len) >= size) return false;
        if (platform::GetPathKind(candidate.data()) != platform::PathKind::Missing) continue;
        if (next != nullptr) *next = n + 1;
        if (mode == kNumberNew) {
            std::memcpy(path, candidate.data(), static_cast<size_t>(len) + 1);
            return true;
        }
        if (mode == kNumberOld) return platform::RenameFile(path, candidate.data());
        return true;
    }
    return false;
}

namespace {

// The most bytes a run of engine text may take as a file name: the file
// services may turn a Shift_JIS character of one or two bytes into three
// bytes of the file system's encoding, so every non-ASCII byte is counted
// as three.  `end` receives where the run stops when `limit` is reached,
// never between the two bytes of a character.
size_t NameCost(const std::string& text, size_t from, size_t to, size_t limit, size_t* end) {
    size_t cost = 0;
    size_t i = from;
    while (i < to) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        size_t step = IsLeadByte(b) && i + 1 < to ? 2 : 1;
        size_t c = b < 0x80 ? 1 : 3;
        if (cost + c > limit) break;
        cost += c;
        i += step;
    }
    if (end != nullptr) *end = i;
    return i < to ? limit + 1 : cost;
}

}  // namespace

bool FitFileName(const std::string& name, size_t room, std::string& out) {
    if (name.size() <= room && NameCost(name, 0, name.size(), kMaxNameCost, nullptr) <= kMaxNameCost) {
        out = name;
        return true;
    }
    // A shortened name leaves room in the path for a number "(n)" as well.
    size_t left = room > kNumberRoom ? room - kNumberRoom : 0;
    size_t limit = left < kMaxNameCost ? left : kMaxNameCost;
    // The extension stays when it is short; the mark "~" and eight hex
    // digits of a hash of the whole name keep two long names that share
    // their start apart, and give the same name again for the same mail.
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    char mark[16];
    std::snprintf(mark, sizeof mark, "~%08x", static_cast<unsigned>(hash));
    const char* dotAt = FindLastChar(name.c_str(), '.');
    size_t dot = dotAt ? static_cast<size_t>(dotAt - name.c_str()) : std::string::npos;
    std::string ext;
    if (dot != std::string::npos && dot > 0 && name.size() - dot > 1 &&
        NameCost(name, dot, name.size(), kKeptExtensionMax, nullptr) <= kKeptExtensionMax)
        ext = name.substr(dot);
    size_t fixed = std::strlen(mark) + ext.size();
    if (limit < fixed + kMinKeptStem) return false;
    size_t stemEnd = 0;
    NameCost(name, 0, ext.empty() ? name.size() : dot, limit - fixed, &stemEnd);
    out = name.substr(0, stemEnd) + mark + ext;
    return true;
}

std::string BaseName(const std::string& path) {
    const char* s = path.c_str();
    const char* back = FindLastChar(s, '\\');
    const char* slash = FindLastChar(s, '/');
    const char* last = back > slash ? back : slash;
    return last ? std::string(last + 1) : path;
}

std::string SafeFileName(const std::string& name) {
    std::string safe = BaseName(name);
    for (char& c : safe) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127 || b == '/') c = '_';
    }
    // What the file system refuses or reads otherwise in a name becomes '_'
    // too; a second byte of a Shift_JIS character is part of its character.
    for (size_t i = 0; i < safe.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(safe[i])) && i + 1 < safe.size()) {
            ++i;
            continue;
        }
        if (safe[i] != '\0' && std::strchr(platform::kReservedNameChars, safe[i]) != nullptr) safe[i] = '_';
    }
    if (safe.empty() || safe == "." || safe == "..") safe = "noname";
    return safe;
}

}  // namespace pelko
