// The per-request mail composer: encoded words for the subject, addresses
// and extra header values, and the text of a single-part message (MIME
// version and agent lines, Content-Type, the blank line, the body).  The
// attachment builder (smtp/attachments.cpp) works on the same object.
//
// What leaves the composer is already in SMTP DATA form: every line ends in
// CR LF (a lone LF or a lone CR of the caller's text becomes CR LF, since
// RFC 5321 allows CR and LF only together) and a '.' at the start of a line
// is doubled.  The SMTP dialogue therefore sends the composed text and the
// message file exactly as they are, followed by its terminator; it doubles
// nothing itself.  Its own head lines (To, Cc, Subject, ...) are built from
// the encoded texts made here, which never hold a line break other than the
// CR LF + blanks that fold encoded words.
//
// Strings returned as char* are new zero-terminated blocks owned by the
// caller and released with delete[].
#ifndef PELKO_SMTP_MAIL_COMPOSER_H
#define PELKO_SMTP_MAIL_COMPOSER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/base64.h"
#include "pelko.h"

namespace pelko {

class MessageFile;

// Encoding modes of the body and of encoded words.
constexpr int32_t MODE_JIS = 0;     // Shift_JIS converted to ISO-2022-JP, 7-bit
constexpr int32_t MODE_BASE64 = 1;  // text as given, Base64 when it holds 8-bit bytes
constexpr int32_t MODE_QP = 2;      // quoted-printable (iso-8859-1)

// The first lines of every composed message (single-part or multipart).
extern const char kMimeVersionLines[];
// The boundary's fixed word, followed by the tick count in decimal.
extern const char kBoundaryWord[];

// Error texts of the composer (ComposeError).
extern const char kErrorCharsetTooLong[];       // charset value over 31 characters, name over 26
extern const char kErrorCharsetInvalid[];       // charset with control bytes or '?'
extern const char kErrorTempFile[];             // message file not creatable
extern const char kErrorTempWrite[];            // message file write failed
// An attachment that can no longer be opened: this prefix and the first 50
// characters of the entry, as the request's own file check words it.
extern const char kErrorAttachmentMissing[];    // "File notfound  "
// An attachment whose reading failed part way: this prefix and the first 50
// characters of the entry.
extern const char kErrorAttachmentRead[];       // "attachment read error "
// A folder, device or pipe named as an attachment (reading it might never
// end): this prefix and the first 50 characters of the entry.
extern const char kErrorAttachmentNotPlain[];   // "attachment not a plain file "

class MailComposer {
public:
    MailComposer();
    ~MailComposer();
    MailComposer(const MailComposer&) = delete;
    MailComposer& operator=(const MailComposer&) = delete;

    // In the UTF-8 text mode the composer starts with charset UTF-8 (words
    // "=?UTF-8?B?", MODE_BASE64): text that is all ASCII goes out as it
    // always did, other text as UTF-8 in Base64.
    //
    // Applies the content-type option: `text` is what follows
    // ">content-type" in the option token, e.g. ": text/html; charset=utf-8".
    // A "charset=" value sets Charset and WordPrefix and the mode
    // (iso-8859-1: MODE_QP; iso-2022-jp: unchanged; anything else:
    // MODE_BASE64).  The media type (after the last blank, or the first ':',
    // of the text before the first ';') becomes ContentType when it is
    // shorter than 64 bytes and holds no control bytes; otherwise it is
    // ignored.  Returns 1 when applied, 0 when the charset value is refused
    // (longer than 31 characters, a name before any parameter longer than
    // the 26 that the "=?name?B?" prefix holds, or holding a control byte
    // or a '?', which would break the Content-Type line or the encoded
    // words); nothing is
    // changed then and ComposeError() gives the text for the request's error
    // buffer.  The request must then fail before anything is sent.
    int SetContentType(const char* text);

    // The subject as encoded words ("=?charset?B?...?=", the first carrying
    // at most 36 bytes of converted text, the others 42, joined by
    // "\r\n "), or, when it needs no conversion, the (converted) subject
    // unchanged.  CR and LF of the input become blanks.  Null gives "".
    char* EncodeSubject(const char* subject);

    // An address or extra header value: "Name <a@b>" gets its display name
    // encoded (the words followed directly by the part from '<'),
    // "a@b (Name)" the text between the parentheses, "@Name" (a To entry
    // that is only shown) the whole text without its '@'.  Words are joined
    // by "\r\n  ".  Text that needs no conversion, or that has none of these
    // forms, comes back converted but not encoded.  CR and LF of the input
    // become blanks, so no caller text can end a line.  Null gives "".
    char* EncodeAddress(const char* text);

    // The single-part message: version and agent lines, Content-Type (and
    // Content-Transfer-Encoding where needed), blank line, body.
    // contentTypeLine is the request's Content-Type entry without its '>'
    // (e.g. "Content-Type: text/html; charset=utf-8"), or null; one that
    // contains "multipart" is written as given, followed by the body as the
    // complete multipart text.  body may be null (an empty body).
    char* ComposeBody(const char* body, const char* contentTypeLine);

    // Writes the multipart/mixed message for a request with attachments into
    // a new temporary file (exclusive, owner-only, in the temporary folder)
    // and returns its name (delete[]).  files is the request's files field:
    // tab-separated entries "path[|shown name[|content type]]".  Returns null
    // when the file cannot be made or written, or when an attachment cannot
    // be read (a file that vanished after the request's check): the partial
    // file is deleted, ComposeError() gives the text, and the request must
    // fail with it rather than send a mail that lacks a part.
    char* ComposeMultipart(const char* body, const char* files, const char* contentTypeLine);
    // The same message written into `file`: a new temporary file is created
    // unless `file` sends to a sink (MessageFile::SendTo).  False with
    // ComposeError() set when a part cannot be read or written.
    bool WriteMultipart(const char* body, const char* files, const char* contentTypeLine, MessageFile& file);

    // Writes one attachment part (head and content) of `entry` (`length`
    // bytes, not necessarily zero-terminated) to the open message file.
    // False (with ComposeError() set) when the file cannot be read or the
    // message file cannot be written.
    bool AddAttachment(const char* entry, size_t length, MessageFile& file);

    // Moves the first part of `text` into `out` (emptied first) and removes
    // it from `text`: at most `limit` bytes that form a complete fragment of
    // the request's charset (an ISO-2022-JP run cut in two is closed with
    // ESC ( B and the rest reopened with ESC $ B; UTF-8 and Shift_JIS
    // characters are never split).  Returns the bytes in out, 0 when text
    // is empty (or no whole character fits).
    int TakeChunk(PCStr& text, int limit, PCStr& out) const;

    // The text of the last refusal or failure ("" when none).
    const char* ComposeError() const { return error_; }

    // Members in their interface order.
    int32_t Mode;
    char ContentType[64];
    char Charset[32];
    char WordPrefix[32];
    char Boundary[64];
    Base64Encoder Codec;

private:
    // Converts text for the current mode into out: ISO-2022-JP in MODE_JIS,
    // a copy otherwise.  Returns the conversion count (0: nothing to encode).
    int Convert(const char* text, PCStr& out) const;
    // Appends the encoded words of `text` (converted) to out, joined by fold.
    void AppendWords(PCStr& text, const char* fold, PCStr& out);
    // How a text part's content is written.
    enum ContentForm { kContentText, kContentBase64, kContentQuotedPrintable };
    // Appends a text part's content in DATA form: the converted text as it
    // is, or Base64 lines of it, or the quoted-printable form of body.
    void AppendTextContent(const char* body, PCStr& converted, int how, PCStr& out);
    // ContentType, or "text/plain" while none was set.
    const char* MediaType() const;
    // The shown name of an attachment as it goes inside name="...".
    void ShownName(const char* name, PCStr& out);
    // In the UTF-8 text mode: the RFC 2231 parameter "filename*=UTF-8''..."
    // (in sections of at most 60 characters when longer) for a non-ASCII
    // name; empty otherwise.
    std::string ExtendedFileName(const char* name) const;
    void SetError(const char* text);

    char error_[128];
    // The caller's text is UTF-8 (the UTF-8 text mode): it goes out as
    // UTF-8, or converted to the charset a content-type option names.
    bool utf8Text_ = false;
};

// Streams text into DATA form: CR LF, a lone LF and a lone CR each become
// CR LF, and a '.' at the start of a line (the first byte of the stream, or
// after a line end) is doubled.  A CR at the end of one Feed is paired with
// an LF at the start of the next, so a file may be fed in blocks.
class DataLineFilter {
public:
    // doubleDots false: line ends only (for text about to be Base64-encoded,
    // which must be in canonical CR LF form first).
    explicit DataLineFilter(bool doubleDots = true) : doubleDots_(doubleDots) {}
    // Appends the DATA form of `length` bytes of `data` to out.
    void Feed(const char* data, size_t length, PCStr& out);
    // Ends the stream: a CR still pending becomes CR LF.
    void Finish(PCStr& out);

private:
    bool doubleDots_;
    bool atLineStart_ = true;
    bool pendingCr_ = false;
};

// Copies `length` bytes of `data` to out (appending) in DATA form: CR LF, a
// lone LF and a lone CR each become CR LF, and a '.' at the start of a line
// (the first byte, or after a line end) is doubled.
void DoubleDots(const char* data, size_t length, PCStr& out);
// out is emptied, then receives `in` in DATA form.
void DoubleDots(PCStr& in, PCStr& out);

// Offset of the first byte c of an ISO-2022-JP text outside its double-byte
// runs (ESC $ B ... ESC ( B), or -1.
int FindOutsideJis(const char* text, int c);

}  // namespace pelko

#endif
