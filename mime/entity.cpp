/*
 * Turns a mail file into a tree of entities, each holding a byte range of the file instead of a
 * copy of its text. Loading opens the root's view, reads its header and, for a multipart, cuts the
 * body at the delimiters into child entities that are parsed the same way, each through a view of
 * its own. Header reading, delimiter search and line reading all move the same position, so their
 * order matters. The views are closed again once parsing ends, so a leaf found by the walk needs
 * its view opened before its lines can be read.
 */
#include "mime/entity.h"

#include <cstring>
#include <vector>

#include "core/ascii.h"
#include "core/text.h"
#include "mime/field_tokens.h"
#include "platform/file.h"

namespace pelko {

// Gives access to the bytes in one of two ways: a small file is copied into memory when
// `readSmall` asks for it, any other is mapped. An empty file fails with status -3, just like one
// that cannot be opened.
bool MimeFileView::Open(const std::string& name, bool readSmall) {
    Close();
    overrun = false;
    released = 0;
    file.reset(platform::OpenFile(name.c_str(), platform::kAccessRead,
                                  platform::Disposition::OpenExisting, platform::kFlagSequential));
    // The size -1 of an unopened file keeps both the copy and the mapping below from being tried,
    // so control falls through to the failure branch.
    size = file.valid() ? platform::FileSize(file.get()) : -1;
    if (readSmall && size > 0 && size <= kReadWholeMax) {
        copy.resize(static_cast<size_t>(size));
        size_t got = 0;
        // One read may deliver less than was asked for, so reading goes on until the copy is full
        // or a read yields nothing.
        while (got < copy.size()) {
            long n = platform::ReadFile(file.get(), copy.data() + got, copy.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        file.reset();
        if (got == copy.size()) {
            data = copy.data();
            mapped = true;
            status = 0;
            return true;
        }
        // A file that shrank while it was read: as one that cannot be opened.
        std::vector<unsigned char>().swap(copy);
        status = -3;
        return false;
    }
    if (size > 0) mapping = platform::FileMapping(file.get(), static_cast<uint64_t>(size));
    if (!file.valid() || size <= 0 || mapping.data() == nullptr) {
        mapping.reset();
        file.reset();
        status = -3;
        return false;
    }
    data = mapping.data();
    mapped = true;
    status = 0;
    return true;
}

// `released` is the end of what has been handed back already, so each call passes on only the new
// stretch, and a scan that jumps backwards releases nothing. A view held in `copy` has no mapped
// pages to give up.
void MimeFileView::ReleaseBehind(int64_t offset) {
    // A window of one step stays behind the scan for the lines and
    // delimiters that look back a little.
    int64_t to = offset - kReleaseStep;
    if (to <= released || !copy.empty()) return;
    platform::ReleaseMappedPages(data, static_cast<uint64_t>(released), static_cast<uint64_t>(to));
    released = to;
}

void MimeFileView::Close() {
    mapping.reset();
    file.reset();
    // Swapping with an empty vector frees the memory, which clear() would keep reserved.
    std::vector<unsigned char>().swap(copy);
    data = nullptr;
    mapped = false;
}

// An `end` of -1 stands for the end of the file, whose size is unknown until the view is open;
// ParseEntity replaces it.
MimeEntity::MimeEntity(const std::string& fileName, MimeEntity* parent, int64_t start, int64_t end)
    : fileName_(fileName), start_(start), end_(end), pos_(start), parent_(parent) {}

MimeEntity::~MimeEntity() {
    CloseView();
    // Siblings are released one after another, not recursively, so that a
    // multipart with very many parts cannot exhaust the stack.
    std::unique_ptr<MimeEntity> child = std::move(firstChild_);
    while (child) {
        // The sibling is moved out before the child is destroyed, so the child's own destructor
        // finds no chain to follow and recursion goes only as deep as the nesting.
        std::unique_ptr<MimeEntity> next = std::move(child->nextSibling_);
        child.reset();
        child = std::move(next);
    }
}

bool MimeEntity::OpenView() { return view_.Open(fileName_); }
void MimeEntity::CloseView() { view_.Close(); }

int MimeEntity::Depth() const {
    int depth = 0;
    for (const MimeEntity* e = parent_; e != nullptr; e = e->parent_) ++depth;
    return depth;
}

MimeEntity* MimeEntity::Root() {
    MimeEntity* e = this;
    while (e->parent_ != nullptr) e = e->parent_;
    return e;
}

// Needs an open view. The range is first forced into the file, so that later code can rely on 0 <=
// start_ <= end_ <= size.
bool MimeEntity::ParseEntity() {
    if (!view_.mapped) return false;
    if (start_ < 0) start_ = 0;
    if (end_ < 0 || end_ > view_.size) end_ = view_.size;
    if (end_ < start_) end_ = start_;
    // The result is not used: a malformed field ends the header early but does not fail the
    // entity. The type may then be unset, which is why it is tested before the comparison.
    ParseHeader();
    if (type_ && SameNoCase(*type_, "multipart")) return SplitMultipart();
    return true;
}

// Searches to the end of the file, not of the entity, so callers must compare the result with end_
// themselves where that matters.
int64_t MimeEntity::FindLineEnd(int64_t from) {
    const int64_t size = view_.size;
    const unsigned char* d = view_.data;
    if (d == nullptr || from < 0 || from >= size) {
        view_.overrun = true;
        return -1;
    }
    const void* lf = std::memchr(d + from, '\n', static_cast<size_t>(size - from));
    if (lf == nullptr) {
        view_.overrun = true;
        return -1;
    }
    return static_cast<const unsigned char*>(lf) - d;
}

bool MimeEntity::IsBlankLine(int64_t from, int64_t lineEnd) const {
    return lineEnd == from || (lineEnd == from + 1 && view_.data[from] == '\r');
}

// Returns one unfolded field and moves pos_ to the next one: "Subject: a", CR LF, " b", CR LF
// becomes "Subject: a b". At a blank line it returns false and leaves pos_ on that line.
bool MimeEntity::ReadField(std::string& field) {
    // A field begins inside the entity: a part without a blank line ends at
    // its delimiter (whose CR LF ends its last field) and never reads the
    // header of the parts after it.
    // (An entity not parsed yet, with end -1, reaches to the end of the file.)
    const int64_t limit = end_ < 0 || end_ > view_.size ? view_.size : end_;
    if (pos_ >= limit) return false;
    int64_t lineEnd = FindLineEnd(pos_);
    if (lineEnd < 0 || IsBlankLine(pos_, lineEnd)) return false;
    int64_t p = lineEnd + 1;
    while (p < limit && (view_.data[p] == ' ' || view_.data[p] == '\t')) {
        int64_t next = FindLineEnd(p);
        if (next < 0) return false;
        p = next + 1;
    }
    // Unfolding takes out the line breaks only: the blank that begins a
    // continuation line stays, so the words on either side stay apart.
    const unsigned char* d = view_.data;
    field.clear();
    field.reserve(static_cast<size_t>(p - pos_));
    for (int64_t i = pos_; i < p; ++i) {
        // A CR is dropped only as half of a CR LF; one standing alone is kept as content.
        if (d[i] == '\n' || (d[i] == '\r' && i + 1 < p && d[i + 1] == '\n')) continue;
        field.push_back(static_cast<char>(d[i]));
    }
    pos_ = p;
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
    return true;
}

bool MimeEntity::ParseHeader() {
    pos_ = start_;
    bool sawType = false;
    bool sawEncoding = false;
    std::string field;
    while (ReadField(field)) {
        // A line of nothing but blanks is no blank line to ReadField, yet is empty after trimming;
        // it ends the header too.
        if (field.empty()) break;
        if (FieldNameIs(field, "MIME-Version")) {
            if (!ParseMimeVersion(field)) return false;
        } else if (FieldNameIs(field, "Content-Type")) {
            if (!ParseContentType(field)) return false;
            sawType = true;
        } else if (FieldNameIs(field, "Content-Disposition")) {
            ReadDispositionName(field);
        } else if (FieldNameIs(field, "Content-Transfer-Encoding")) {
            if (!ParseTransferEncoding(field)) return false;
            sawEncoding = true;
        }
    }
    // The defaults are reached only when no field was refused; after an early return the type and
    // encoding keep whatever they had.
    if (!sawType) {
        type_ = "text";
        subtype_ = "plain";
    }
    if (!sawEncoding) encoding_ = "7bit";
    return true;
}

namespace {

// Reads tokens of a structured field value, skipping comments.
class FieldLexer {
public:
    // text_ points into `field`, so the field must outlive the lexer. The lexer starts after the
    // colon, or at the terminating zero when there is none. The buffer is as long as the whole
    // field plus a zero.
    FieldLexer(const std::string& field, int mode)
        : buffer_(field.size() + 1), mode_(mode) {
        size_t colon = field.find(':');
        text_ = field.c_str() + (colon == std::string::npos ? field.size() : colon + 1);
    }
    TokenKind Next() {
        Token t;
        do {
            t = NextToken(mode_, text_, buffer_.data(), buffer_.size());
            text_ = t.rest;
        } while (t.kind == TokComment);
        return t.kind;
    }
    std::string Text() const { return buffer_.data(); }
    bool Is(char c) const { return buffer_[0] == c && buffer_[1] == '\0'; }

private:
    const char* text_;
    std::vector<char> buffer_;
    int mode_;
};

}  // namespace

// Accepts "1", "." and an atom beginning with "0", which may have comments between them; anything
// after that is not looked at.
bool MimeEntity::ParseMimeVersion(const std::string& field) {
    FieldLexer lex(field, kRfc822);
    if (lex.Next() != TokAtom || lex.Text() != "1") return false;
    if (lex.Next() != TokSpecial || !lex.Is('.')) return false;
    return lex.Next() == TokAtom && lex.Text()[0] == '0';
}

// Stores values as it goes, so after a failure the type and the parameters read before the bad
// spot remain.
bool MimeEntity::ParseContentType(const std::string& field) {
    FieldLexer lex(field, kRfc2045);
    if (lex.Next() != TokToken) return false;
    type_ = lex.Text();
    if (lex.Next() != TokTSpecial || !lex.Is('/')) return false;
    if (lex.Next() != TokToken) return false;
    subtype_ = lex.Text();
    TokenKind kind = lex.Next();
    // Each round starts with `kind` already holding the token after the subtype or after the last
    // parameter value, which must be ';' or the end.
    for (;;) {
        if (kind == TokEnd) return true;
        if (kind != TokTSpecial || !lex.Is(';')) return false;
        kind = lex.Next();
        if (kind == TokEnd) return true;  // a trailing ';'
        if (kind != TokToken) return false;
        std::string name = lex.Text();
        if (lex.Next() != TokTSpecial || !lex.Is('=')) return false;
        kind = lex.Next();
        if (kind != TokToken && kind != TokQuoted) return false;
        MimeParam& param = params_.emplace_back();
        param.SetName(name);
        param.SetValue(lex.Text());
        kind = lex.Next();
    }
}

bool MimeEntity::ParseTransferEncoding(const std::string& field) {
    FieldLexer lex(field, kRfc2045);
    if (lex.Next() != TokToken) return false;
    // The token is copied out first because the next call overwrites the lexer's buffer. The
    // encoding is set only if nothing follows it.
    std::string value = lex.Text();
    if (lex.Next() != TokEnd) return false;
    encoding_ = value;
    return true;
}

// Scans the raw text for "filename" directly before a '=', so "filename*=" does not match here;
// that form is left to ExtendedParamIn. Only the first match is used, and an empty value leaves
// the earlier name in place.
void MimeEntity::ReadDispositionName(const std::string& field) {
    extendedDispositionName_ = ExtendedParamIn(field, "filename");
    const size_t n = field.size();
    const char* s = field.c_str();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c != '=') {
            if (IsLeadByte(c)) ++i;
            continue;
        }
        if (i < 8 || !EqualNoCase(s + i - 8, 8, "filename")) continue;
        size_t v = i + 1;
        while (v < n && (s[v] == ' ' || s[v] == '\t')) ++v;  // a fold after the '='
        if (v < n && s[v] == '"') ++v;
        std::string value;
        while (v < n && value.size() < 511) {
            unsigned char b = static_cast<unsigned char>(s[v]);
            // A closing quote or a control byte ends the value, but the escape byte 27 is let
            // through.
            if (b == '"' || (b < 32 && b != 27)) break;
            value.push_back(static_cast<char>(b));
            ++v;
        }
        if (!value.empty()) dispositionName_ = value;
        return;
    }
}

// Fails unless there is an opening delimiter, at least one part and a closing delimiter. Text
// before the first delimiter belongs to no part.
bool MimeEntity::SplitMultipart() {
    if (Depth() >= kMaxMimeDepth) return false;
    MimeParam* boundary = FindParam(*this, "boundary");
    if (boundary == nullptr || !boundary->Value()) return false;
    // A delimiter line follows a line end, CR LF or LF alone; the CR before
    // the LF, when there is one, belongs to the delimiter as well.
    const std::string delimiter = "\n--" + *boundary->Value();

    int64_t at = FindDelimiter(delimiter.data(), delimiter.size());
    if (at < 0) return false;
    bool first = true;
    bool closed = false;
    int64_t partStart = 0;
    MimeEntity* last = nullptr;
    while (at >= 0) {
        // FindDelimiter leaves pos_ just after the boundary, so the two bytes there tell a closing
        // delimiter from a separating one.
        bool closing = view_.At(pos_) == '-' && view_.At(pos_ + 1) == '-';
        view_.overrun = false;
        int64_t lineEnd = FindLineEnd(pos_);
        if (lineEnd < 0) {
            if (!closing) return false;
            // The closing delimiter may be the last thing in the file without a line end; the
            // entity's end then serves as the end of its line.
            lineEnd = end_ - 1;
        }
        int64_t next = lineEnd + 1;
        // A nested multipart ends before the CR LF that belongs to its parent's delimiter, yet its
        // own closing line runs through those two bytes. With end_ at 500, the CR is at 500, the
        // LF at 501 and `next` is 502, which is still accepted.
        if (next > end_ + 2) return false;
        if (first) {
            if (closing) return false;
            first = false;
        } else {
            // The count is kept at the root, so the limit covers the whole tree and not each
            // multipart separately.
            if (++Root()->parts_ > kMaxMimeParts) return false;
            // `at` is the LF that begins the delimiter. For two delimiter lines in a row the
            // search finds the LF just before the part: with partStart 300, `at` is 299 and
            // partEnd 298, which is raised to 300 to give an empty part.
            int64_t partEnd = at > 0 && view_.data[at - 1] == '\r' ? at - 1 : at;
            auto child = std::make_unique<MimeEntity>(fileName_, this, partStart,
                                                      partEnd < partStart ? partStart : partEnd);
            MimeEntity* raw = child.get();
            if (last == nullptr) firstChild_ = std::move(child);
            else last->nextSibling_ = std::move(child);
            last = raw;
            if (closing) {
                closed = true;
                break;
            }
        }
        partStart = next;
        pos_ = next;
        at = FindDelimiter(delimiter.data(), delimiter.size());
    }
    if (!closed) return false;
    // Children are parsed only after all their ranges are known, and each view is closed before
    // the next opens, so one child view per level is open at a time. One bad part fails the whole
    // multipart.
    for (MimeEntity* child = firstChild_.get(); child != nullptr; child = child->NextSibling()) {
        bool ok = child->OpenView() && child->ParseEntity();
        child->CloseView();
        if (!ok) return false;
    }
    return true;
}

int MimeEntity::ReadFirstLine(char* buffer, int size) {
    pos_ = start_;
    return ReadLine(buffer, size);
}

// Returns the number of bytes stored before the terminating zero, or -1 at the end of the entity.
// A line longer than the buffer comes in pieces over several calls.
int MimeEntity::ReadLine(char* buffer, int size) {
    if (pos_ >= end_ || size < 2) return -1;
    if (pos_ < 0 || pos_ >= view_.size || view_.data == nullptr) {
        view_.overrun = true;
        return -1;
    }
    int64_t limit = end_ < view_.size ? end_ : view_.size;
    int64_t room = static_cast<int64_t>(size) - 1;
    if (limit - pos_ > room) limit = pos_ + room;
    const unsigned char* d = view_.data;
    int64_t stop = limit;
    bool addCr = false;
    // The line ends after a LF.  A LF alone (mail as Linux stores it, or a
    // mixed file) is given as CR LF, so that every reader sees the same
    // lines, and the same bytes, as in the CR LF form of the file.
    const void* lf = std::memchr(d + pos_, '\n', static_cast<size_t>(limit - pos_));
    if (lf != nullptr) {
        int64_t at = static_cast<const unsigned char*>(lf) - d;
        // (at > start_: a CR that ended the previous piece of a long line
        // still pairs with this LF.)
        if (at > start_ && d[at - 1] == '\r') {
            stop = at + 1;
        } else if (at - pos_ + 2 <= room) {
            stop = at + 1;
            addCr = true;
        } else if (at > pos_) {
            stop = at;  // no room for the CR: the LF begins the next piece
        } else {
            stop = at + 1;  // a buffer too small for any CR LF
        }
    }
    view_.ScanPassed(stop);
    int n = static_cast<int>(stop - pos_);
    // n counts bytes taken from the file, LF included, so n - 1 bytes are copied and the CR LF is
    // written in place of the LF.
    if (addCr) {
        std::memcpy(buffer, d + pos_, static_cast<size_t>(n - 1));
        buffer[n - 1] = '\r';
        buffer[n++] = '\n';
    } else {
        std::memcpy(buffer, d + pos_, static_cast<size_t>(n));
    }
    buffer[n] = '\0';
    pos_ = stop;
    return n;
}

// The first parameter of that name wins when there are duplicates. The result points into the
// entity's own list.
MimeParam* FindParam(MimeEntity& entity, const char* name) {
    for (MimeParam& p : entity.Params())
        if (p.Name() && SameNoCase(*p.Name(), name)) return &p;
    return nullptr;
}

// A message loads once: root_ stays set even after a failure, so a second call returns false.
bool MimeMessage::Load(const std::string& fileName) {
    if (root_) return false;
    root_ = std::make_unique<MimeEntity>(fileName, nullptr, 0, -1);
    if (!root_->OpenView()) return false;
    bool ok = root_->ParseEntity();
    root_->CloseView();
    return ok;
}

// Goes down through first children; a mail that is not a multipart is its own single leaf.
MimeEntity* MimeMessage::FirstLeaf() {
    MimeEntity* e = root_.get();
    while (e != nullptr && e->FirstChild() != nullptr) e = e->FirstChild();
    leaf_ = e;
    return e;
}

// Climbs until an entity has a next sibling, then goes down to that one's first leaf. With parts A
// (holding A1 and A2) and B, the order is A1, A2, B. Once it has returned null it keeps doing so
// until FirstLeaf is called again.
MimeEntity* MimeMessage::NextLeaf() {
    MimeEntity* e = leaf_;
    while (e != nullptr && e->NextSibling() == nullptr) e = e->Parent();
    if (e == nullptr) {
        leaf_ = nullptr;
        return nullptr;
    }
    e = e->NextSibling();
    while (e->FirstChild() != nullptr) e = e->FirstChild();
    leaf_ = e;
    return e;
}

}  // namespace pelko
