// The mail composer: encoded words, the single-part message, period doubling
// and line-end repair for the DATA stream.
#include "smtp/mail_composer.h"


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/ascii.h"
#include "codec/charset.h"
#include "codec/iso2022jp.h"
#include "codec/text_mode.h"
#include "codec/quoted_printable.h"
#include "core/text.h"
#include "core/text_growth.h"
#include "platform/clock.h"

namespace pelko {

const char kMimeVersionLines[] =
    "MIME-Version: 1.0\r\nX-Mail-Agent: PELKO DLL  Mar  3 2007  by Orvane\r\n";
const char kBoundaryWord[] = "PtErOdAcTyL";
const char kErrorCharsetTooLong[] = "content-type charset too long";
const char kErrorCharsetInvalid[] = "content-type charset invalid";
const char kErrorTempFile[] = "cannot create message tempfile";
const char kErrorTempWrite[] = "cannot write message tempfile";
const char kErrorAttachmentMissing[] = "File notfound  ";
const char kErrorAttachmentRead[] = "attachment read error ";
const char kErrorAttachmentNotPlain[] = "attachment not a plain file ";

namespace {

constexpr char kEsc = 0x1b;
// The parameter of a Content-Type text that names the charset.
constexpr char kCharsetParameter[] = "charset=";
constexpr int kFirstWordBytes = 36;  // 48 Base64 characters
constexpr int kNextWordBytes = 42;   // 56 Base64 characters
constexpr size_t kBase64LineBytes = 51;  // one line of 68 characters
constexpr size_t kCharsetMax = sizeof(MailComposer::Charset) - 1;
constexpr size_t kCharsetTokenMax = sizeof(MailComposer::WordPrefix) - sizeof("=??B?");

bool StartsWith3(const char* p, size_t left, char a, char b) {
    return left >= 3 && p[0] == kEsc && p[1] == a && p[2] == b;
}

// A new block holding the contents of s (the block itself, taken over).
char* TakeString(PCStr& s) {
    if (s.Buffer == nullptr) {
        char* empty = new char[1];
        empty[0] = '\0';
        return empty;
    }
    char* block = s.Buffer;
    s.Detach();
    return block;
}

// Converts Shift_JIS to ISO-2022-JP in pieces of about 64 KiB, each with
// room reserved for its worst case (a half-width kana between ASCII bytes
// grows ninefold), so that the converter never grows the text step by step.
// A piece ends just before an ASCII byte at a character boundary: there the
// whole-text conversion closes any double-byte run too, so the output is
// the same byte for byte.
int ConvertInPieces(const char* text, size_t length, PCStr& out) {
    constexpr size_t kPiece = 64 * 1024;
    int count = 0;
    std::string piece;
    size_t start = 0;
    while (start < length) {
        size_t i = start;
        while (i < length && (i - start < kPiece || static_cast<unsigned char>(text[i]) >= 0x80))
            i += IsShiftJisLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < length ? 2 : 1;
        size_t n = i - start;
        piece.assign(text + start, n);
        ReserveRoom(out, 9 * std::min(n, kPiece) + 2 * (n - std::min(n, kPiece)) + 16);
        count += ToIso2022Jp(piece.c_str(), out);
        start = i;
    }
    return count;
}

// A copy of text with every CR and LF replaced by a blank: a header text
// must never end a line.  (Neither byte is a Shift_JIS trail byte.)
std::string WithoutLineBreaks(const char* text) {
    std::string s = text == nullptr ? "" : text;
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

enum class CharsetKind { Bytes, Utf8, ShiftJis };

// The first token of a charset value: what a Content-Type line may follow
// with "; format=..." is not part of the name.
std::string CharsetToken(const std::string& value) {
    return value.substr(0, value.find_first_of("; \t\""));
}

CharsetKind KindOf(const char* charset) {
    static const char* const kUtf8[] = {"utf-8", "utf8"};
    static const char* const kSjis[] = {"shift_jis", "shift-jis", "sjis", "x-sjis",
                                        "cp932", "windows-31j", "ms_kanji"};
    std::string token = CharsetToken(charset);
    for (const char* name : kUtf8)
        if (SameNoCase(token, name)) return CharsetKind::Utf8;
    for (const char* name : kSjis)
        if (SameNoCase(token, name)) return CharsetKind::ShiftJis;
    return CharsetKind::Bytes;
}

bool HasControlByte(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

MailComposer::MailComposer() : Mode(MODE_JIS), utf8Text_(EntryTextMode() == TextMode::Utf8) {
    ContentType[0] = '\0';
    std::snprintf(Charset, sizeof Charset, "%s", utf8Text_ ? "UTF-8" : "ISO-2022-JP");
    std::snprintf(WordPrefix, sizeof WordPrefix, "%s", utf8Text_ ? "=?UTF-8?B?" : "=?ISO-2022-JP?B?");
    if (utf8Text_) Mode = MODE_BASE64;
    std::snprintf(Boundary, sizeof Boundary, "%s%lu", kBoundaryWord,
                  static_cast<unsigned long>(platform::TickCount()));
    error_[0] = '\0';
}

MailComposer::~MailComposer() = default;

void MailComposer::SetError(const char* text) {
    std::snprintf(error_, sizeof error_, "%s", text);
}

int MailComposer::SetContentType(const char* text) {
    if (text == nullptr) return 1;
    // The charset value: everything after "charset=", without enclosing
    // quotes.  The Content-Type lines carry it whole; the encoded words and
    // the mode use its first token (a value may go on with "; format=...").
    const char* found = std::strstr(text, kCharsetParameter);
    std::string value;
    if (found != nullptr) {
        value = found + sizeof kCharsetParameter - 1;
        if (!value.empty() && value[0] == '"') {
            // A quoted value ends at its closing quote; without one, the
            // value's last character is taken for it.
            size_t close = value.find('"', 1);
            value = close != std::string::npos ? value.substr(1, close - 1) : value.substr(1, value.size() - 2);
        }
        if (value.size() > kCharsetMax) {
            SetError(kErrorCharsetTooLong);
            return 0;
        }
        std::string token = CharsetToken(value);
        // The encoded words begin "=?" token "?B?": a token that leaves no
        // room for that prefix whole would cut every word into garbage.
        if (token.size() > kCharsetTokenMax) {
            SetError(kErrorCharsetTooLong);
            return 0;
        }
        if (token.empty() || HasControlByte(value.data(), value.size()) ||
            token.find('?') != std::string::npos) {
            SetError(kErrorCharsetInvalid);
            return 0;
        }
        std::snprintf(Charset, sizeof Charset, "%s", value.c_str());
        std::snprintf(WordPrefix, sizeof WordPrefix, "=?%s?B?", token.c_str());
        if (SameNoCase(token, "iso-8859-1"))
            Mode = MODE_QP;
        else if (SameNoCase(token, "iso-2022-jp"))
            Mode = utf8Text_ ? MODE_JIS : Mode;
        else
            Mode = MODE_BASE64;
    }
    // The media type: of the text before the first ';', what follows the
    // last blank, or else the first ':'.
    std::string head = text;
    head = head.substr(0, head.find(';'));
    size_t blank = head.rfind(' ');
    size_t colon = head.find(':');
    std::string type;
    if (blank != std::string::npos)
        type = head.substr(blank + 1);
    else if (colon != std::string::npos)
        type = head.substr(colon + 1);
    else
        return 1;
    if (!type.empty() && type.size() < sizeof ContentType && !HasControlByte(type.data(), type.size()))
        std::snprintf(ContentType, sizeof ContentType, "%s", type.c_str());
    return 1;
}

int MailComposer::Convert(const char* text, PCStr& out) const {
    if (text == nullptr) text = "";
    size_t length = std::strlen(text);
    std::string recoded;
    if (utf8Text_ && !IsAsciiText(std::string_view(text, length))) {
        // UTF-8 text in the request's charset ('?' for what it lacks; the
        // pelko tool refuses such text before it gets here); ISO-2022-JP
        // by way of CP932 and the engine's own conversion.
        if (Mode == MODE_JIS) {
            recoded = Cp932FromUtf8(std::string_view(text, length), "?");
        } else if (!IsUtf8Label(CharsetToken(Charset))) {
            CharsetFromUtf8(std::string_view(text, length), CharsetToken(Charset), recoded, "?");
        } else {
            recoded.assign(text, length);
        }
        text = recoded.c_str();
        length = recoded.size();
    }
    if (Mode == MODE_JIS) return ConvertInPieces(text, length, out);
    ReserveRoom(out, length + 1);
    out.Add(text, static_cast<int>(length));
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return static_cast<int>(length);
    return 0;
}

int MailComposer::TakeChunk(PCStr& text, int limit, PCStr& out) const {
    out.Clear();
    if (out.Buffer != nullptr) out.Buffer[0] = '\0';
    const char* p = text.Buffer;
    size_t length = p == nullptr ? 0 : static_cast<size_t>(text.Length);
    if (length == 0 || limit <= 0) return 0;
    size_t lim = static_cast<size_t>(limit);
    size_t used = 0;  // bytes of text consumed, equal to bytes copied so far
    bool reopen = false;

    if (Mode == MODE_JIS) {
        bool inJis = false;
        while (used < length) {
            size_t left = lim - used;
            if (StartsWith3(p + used, length - used, '$', 'B')) {
                if (left < 8) break;
                used += std::min<size_t>(5, length - used);
                inJis = true;
            } else if (StartsWith3(p + used, length - used, '(', 'B')) {
                if (left < 3) break;
                used += 3;
                inJis = false;
            } else if (inJis) {
                if (left < 5) break;
                used += std::min<size_t>(2, length - used);
            } else {
                if (left < 1) break;
                used += 1;
            }
        }
        reopen = inJis;
    } else {
        // Never end a word inside a character of a multi-byte charset:
        // RFC 2047 wants every encoded word to hold whole characters.
        CharsetKind kind = KindOf(Charset);
        size_t cut = std::min(lim, length);
        if (cut < length && kind == CharsetKind::Utf8) {
            while (cut > 0 && (static_cast<unsigned char>(p[cut]) & 0xc0) == 0x80) --cut;
        } else if (cut < length && kind == CharsetKind::ShiftJis) {
            size_t i = 0;
            while (i < length) {
                size_t step = IsShiftJisLeadByte(static_cast<unsigned char>(p[i])) && i + 1 < length ? 2 : 1;
                if (i + step > lim) break;
                i += step;
            }
            cut = i;
        }
        used = cut;
    }
    // A text that cannot be cut as it should (a malformed fragment) is cut
    // by bytes rather than left behind.
    if (used == 0) used = std::min(lim, length);

    out.Add(p, static_cast<int>(used));
    if (reopen) {
        out.Add("\x1b(B", 3);
        if (used < length) {
            // The escape that reopens the run takes the place of the last
            // three consumed bytes (a run holds at least five).
            std::memcpy(text.Buffer + used - 3, "\x1b$B", 3);
            used -= 3;
        }
    }
    if (used >= length) {
        text.Clear();
        text.Buffer[0] = '\0';
    } else {
        text.Compact(static_cast<int>(used));
    }
    return out.Length;
}

void MailComposer::AppendWords(PCStr& text, const char* fold, PCStr& out) {
    PCStr chunk;
    char encoded[1024];
    int limit = kFirstWordBytes;
    bool first = true;
    while (TakeChunk(text, limit, chunk) > 0) {
        if (Codec.Encode(chunk.Length, chunk.Buffer, encoded, sizeof encoded) != 0) break;
        if (!first) out.AddStr(fold);
        out.AddStr(WordPrefix);
        out.AddStr(encoded);
        out.Add("?=", 2);
        limit = kNextWordBytes;
        first = false;
    }
}

char* MailComposer::EncodeSubject(const char* subject) {
    std::string clean = WithoutLineBreaks(subject);
    PCStr converted;
    if (Convert(clean.c_str(), converted) == 0) return TakeString(converted);
    PCStr out;
    AppendWords(converted, "\r\n ", out);
    return TakeString(out);
}

char* MailComposer::EncodeAddress(const char* text) {
    std::string clean = WithoutLineBreaks(text);
    bool shownOnly = !clean.empty() && clean[0] == '@';
    PCStr converted;
    if (Convert(clean.c_str() + (shownOnly ? 1 : 0), converted) == 0) return TakeString(converted);

    const char* fold = "\r\n  ";
    PCStr out;
    if (shownOnly) {
        AppendWords(converted, fold, out);
        return TakeString(out);
    }
    std::string all(converted.Buffer, static_cast<size_t>(converted.Length));
    int angle = FindOutsideJis(all.c_str(), '<');
    PCStr part;
    if (angle >= 0) {
        // "Name <a@b>": the name (with the blanks before '<') is encoded; in
        // the UTF-8 mode the blanks stay outside the words, as readers
        // expect ("=?UTF-8?B?...?= <a@b>").
        int nameEnd = angle;
        if (utf8Text_)
            while (nameEnd > 0 && (all[nameEnd - 1] == ' ' || all[nameEnd - 1] == '\t')) --nameEnd;
        part.Add(all.data(), nameEnd);
        AppendWords(part, fold, out);
        out.Add(all.data() + nameEnd, static_cast<int>(all.size()) - nameEnd);
        return TakeString(out);
    }
    int paren = FindOutsideJis(all.c_str(), '(');
    if (paren < 0 || all.empty() || all.back() != ')') return TakeString(converted);
    // "a@b (Name)": the text between the parentheses is encoded.
    out.Add(all.data(), paren + 1);
    part.Add(all.data() + paren + 1, static_cast<int>(all.size()) - paren - 2);
    AppendWords(part, fold, out);
    out.AddByte(')');
    return TakeString(out);
}

namespace {

// Appends Base64 lines of `length` bytes (51 bytes, 68 characters a line).
void AppendBase64Lines(Base64Encoder& codec, const char* data, size_t length, PCStr& out) {
    ReserveRoom(out, (length / kBase64LineBytes + 1) * 70);
    char line[80];
    for (size_t at = 0; at < length; at += kBase64LineBytes) {
        size_t n = std::min(kBase64LineBytes, length - at);
        if (codec.Encode(static_cast<int>(n), data + at, line, sizeof line) != 0) break;
        out.AddStr(line);
        out.Add("\r\n", 2);
    }
}

void AppendFiltered(const char* data, size_t length, PCStr& out) {
    DataLineFilter filter;
    filter.Feed(data, length, out);
    filter.Finish(out);
}

void AppendFiltered(const char* text, PCStr& out) {
    AppendFiltered(text, text == nullptr ? 0 : std::strlen(text), out);
}

}  // namespace

void MailComposer::AppendTextContent(const char* body, PCStr& converted, int how, PCStr& out) {
    if (how == kContentQuotedPrintable) {
        std::string recoded;  // UTF-8 text of the UTF-8 mode in the request's charset
        if (utf8Text_ && body != nullptr && !IsAsciiText(body)) {
            CharsetFromUtf8(body, CharsetToken(Charset), recoded, "?");
            body = recoded.c_str();
        }
        std::unique_ptr<char[]> encoded(EncodeQuotedPrintable(body));
        AppendFiltered(encoded.get(), out);
    } else if (how == kContentBase64) {
        // Text is encoded in its canonical form, with CR LF line ends.
        PCStr canonical;
        DataLineFilter lineEnds(false);
        lineEnds.Feed(converted.Buffer, static_cast<size_t>(converted.Length), canonical);
        lineEnds.Finish(canonical);
        AppendBase64Lines(Codec, canonical.Buffer, static_cast<size_t>(canonical.Length), out);
    } else {
        AppendFiltered(converted.Buffer, static_cast<size_t>(converted.Length), out);
    }
}

const char* MailComposer::MediaType() const {
    return ContentType[0] != '\0' ? ContentType : "text/plain";
}

char* MailComposer::ComposeBody(const char* body, const char* contentTypeLine) {
    if (body == nullptr) body = "";
    PCStr out;
    out.AddStr(kMimeVersionLines);
    char head[256];
    if (contentTypeLine != nullptr && std::strstr(contentTypeLine, "multipart") != nullptr) {
        // The caller wrote the whole multipart text.
        AppendFiltered(contentTypeLine, out);
        out.AddStr("\r\n\r\n");
        AppendFiltered(body, out);
        return TakeString(out);
    }
    PCStr converted;
    if (Mode == MODE_QP) {
        std::snprintf(head, sizeof head,
                      "Content-Type: %s; charset=%s\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
                      MediaType(), Charset);
        out.AddStr(head);
        AppendTextContent(body, converted, kContentQuotedPrintable, out);
        return TakeString(out);
    }
    int count = Convert(body, converted);
    int how = kContentText;
    if (count == 0 && contentTypeLine == nullptr) {
        std::snprintf(head, sizeof head, "Content-Type: text/plain\r\n\r\n");
    } else if (count != 0 && Mode == MODE_BASE64) {
        std::snprintf(head, sizeof head,
                      "Content-Type: %s; charset=%s\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                      MediaType(), Charset);
        how = kContentBase64;
    } else if (count != 0 && contentTypeLine == nullptr) {
        std::snprintf(head, sizeof head, "Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\n\r\n");
    } else {
        std::snprintf(head, sizeof head, "Content-Type: %s; charset=%s\r\n\r\n", MediaType(), Charset);
    }
    out.AddStr(head);
    AppendTextContent(body, converted, how, out);
    return TakeString(out);
}

void DataLineFilter::Feed(const char* data, size_t length, PCStr& out) {
    if (data == nullptr || length == 0) return;
    const char* const end = data + length;
    // Every CR or LF gives at most two output bytes and a line at most one
    // doubled '.', and a CR left over from the last call gives two more:
    // room for that bound is made first, then bytes are written straight in.
    size_t bound = length + (pendingCr_ ? 2 : 0) + 2;
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p)
        bound += 2;
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\r', end - p))) != nullptr; ++p)
        bound += 2;
    ReserveRoom(out, bound);
    char* w = out.Buffer + out.Length;
    const char* r = data;
    // The next LF at or after `r`, searched again only once `r` has passed
    // it: text whose lines end in CR alone would otherwise be searched to
    // its end for every line.  Null once no LF is left.
    const char* nextLf = static_cast<const char*>(std::memchr(r, '\n', length));
    while (r < end) {
        char c = *r;
        if (pendingCr_) {
            pendingCr_ = false;
            *w++ = '\r';
            *w++ = '\n';
            atLineStart_ = true;
            if (c == '\n') {
                ++r;
                continue;
            }
        }
        if (c == '\r') {
            pendingCr_ = true;
            ++r;
            continue;
        }
        if (c == '\n') {
            *w++ = '\r';
            *w++ = '\n';
            atLineStart_ = true;
            ++r;
            continue;
        }
        if (atLineStart_) {
            if (c == '.' && doubleDots_) *w++ = '.';
            atLineStart_ = false;
        }
        // The rest of the line, up to its CR or LF, as it stands.
        if (nextLf != nullptr && nextLf < r)
            nextLf = static_cast<const char*>(std::memchr(r, '\n', static_cast<size_t>(end - r)));
        const char* stop = nextLf != nullptr ? nextLf : end;
        const char* cr = static_cast<const char*>(std::memchr(r, '\r', stop - r));
        if (cr != nullptr) stop = cr;
        std::memcpy(w, r, static_cast<size_t>(stop - r));
        w += stop - r;
        r = stop;
    }
    out.Length = static_cast<int32_t>(w - out.Buffer);
    *w = '\0';
}

void DataLineFilter::Finish(PCStr& out) {
    if (pendingCr_) {
        out.Add("\r\n", 2);
        pendingCr_ = false;
        atLineStart_ = true;
    }
}

void DoubleDots(const char* data, size_t length, PCStr& out) {
    AppendFiltered(data, length, out);
}

void DoubleDots(PCStr& in, PCStr& out) {
    out.Clear();
    if (out.Buffer != nullptr) out.Buffer[0] = '\0';
    AppendFiltered(in.Buffer, in.Buffer == nullptr ? 0 : static_cast<size_t>(in.Length), out);
}

int FindOutsideJis(const char* text, int c) {
    if (text == nullptr) return -1;
    size_t length = std::strlen(text);
    bool inJis = false;
    size_t i = 0;
    while (i < length) {
        if (StartsWith3(text + i, length - i, '$', 'B')) {
            inJis = true;
            i += 3;
        } else if (StartsWith3(text + i, length - i, '(', 'B')) {
            inJis = false;
            i += 3;
        } else if (inJis) {
            i += 2;
        } else {
            if (static_cast<unsigned char>(text[i]) == static_cast<unsigned char>(c))
                return static_cast<int>(i);
            ++i;
        }
    }
    return -1;
}

}  // namespace pelko
