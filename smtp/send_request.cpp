// The send request driver, in its phases: field checks in their fixed order,
// the recipient grammar, the entry pass (options, extra head lines, encoded
// addresses), message preparation, then the send log around the dialogue.
// The rewrite of a prepared message file is in smtp/transfer_file.cpp.
#include "smtp/send_request.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/ascii.h"
#include "core/mapped_file.h"
#include "core/send_log.h"
#include "core/text.h"
#include "platform/file.h"
#include "codec/base64.h"
#include "codec/text_mode.h"
#include "sasl/sasl_mechanism.h"
#include "smtp/attachments.h"
#include "smtp/mail_composer.h"
#include "smtp/transfer_file.h"

namespace pelko {

const char kErrorLogNameTooLong[] = "log file name too long";

namespace {

constexpr const char kBadServerOrTo[] = "BAD Server or TO field";
constexpr const char kToInvalid[] = "TO field invalid";
constexpr size_t kFileEntryShown = 50;  // characters of a missing file's entry in the error

// The prefixes of the recipient field's option entries (">#word argument")
// and of the content-type token, matched in any case.
constexpr char kOptionMark[] = ">#";
constexpr char kTestOption[] = "test ";
constexpr char kLogOption[] = "log ";
constexpr char kSaveOption[] = "save ";
constexpr char kBccOption[] = "bcc ";
constexpr char kTransferOption[] = "xfr ";
constexpr char kTransferEntry[] = ">#xfr ";
constexpr char kContentTypeToken[] = ">content-type";
constexpr char kContentTypeName[] = "Content-Type";
// A drop option ">#dPREFIX" (either case of 'd') names its prefix from here.
constexpr size_t kDropPrefixStart = 3;

// The length of a prefix above, without its terminator.
template <size_t N>
constexpr size_t LengthOf(const char (&)[N]) {
    return N - 1;
}


// The whole of `text` is `word`, any case.
bool IsWord(const char* text, const char* word) { return EqualNoCase(text, std::strlen(text), word); }

bool HasLineBreak(const char* text, size_t length) {
    return std::memchr(text, '\r', length) != nullptr || std::memchr(text, '\n', length) != nullptr;
}
bool HasLineBreak(const std::string& text) { return HasLineBreak(text.data(), text.size()); }

// Takes over a string that the composer allocated with new[].
std::string Adopt(char* text) {
    std::unique_ptr<char[]> owned(text);
    return text ? std::string(text) : std::string();
}

// "TO field invalid " and the token, the whole text cut to fit the error buffer.
bool InvalidToken(char* error, const char* token) {
    std::string text(kToInvalid);
    text += ' ';
    text += token;
    SetErrorText(error, text.c_str());
    return false;
}

// A token beginning with '>': strips ">to:", ">cc:", ">bcc:" (each tested on
// what the ones before left) and the blanks after them.  Returns the kind
// and sets `text` to what remains; kind 5 keeps the whole token.
int32_t PrefixedToken(const char*& text) {
    int32_t kind = KIND_EXTRA;
    const char* p = text;
    if (StartsNoCase(p, ">to:")) { p += 4; kind = KIND_TO; }
    if (StartsNoCase(p, ">cc:")) { p += 4; kind = KIND_CC; }
    if (StartsNoCase(p, ">bcc:")) { p += 5; kind = KIND_BCC; }
    if (kind != KIND_EXTRA)
        while (*p == ' ') ++p;
    text = p;
    return kind;
}

// State of the recipient scan.
struct Scan {
    RecipientList& list;
    char* error;
    int32_t current = KIND_TO;

    // A '>' token, middle or last.
    int AddPrefixed(const char* token) {
        const char* text = token;
        int32_t kind = PrefixedToken(text);
        if (kind == KIND_EXTRA && StartsNoCase(token, kContentTypeToken) &&
            std::strstr(token, "multipart") == nullptr) {
            list.hasContentType = true;
            list.contentType = token + LengthOf(kContentTypeToken);
        }
        if (*text == 0) return FailWith(error, kToInvalid);
        return Add(text, kind);
    }
    int Add(const char* text, int32_t kind) {
        list.texts.emplace_back(text);
        list.kinds.push_back(kind);
        current = kind == KIND_EXTRA ? KIND_TO : kind;
        return 1;
    }
    int Middle(const char* token) {
        if (list.texts.size() >= kMaxSendEntries) return FailWith(error, "TO field tab over");
        if (IsWord(token, "cc")) { current = KIND_CC; return 1; }
        if (IsWord(token, "bcc")) { current = KIND_BCC; return 1; }
        if (IsWord(token, "reply-to")) { current = KIND_REPLY_TO; return 1; }
        if (token[0] == '>') return AddPrefixed(token);
        if (FindChar(token, '@') == nullptr) return InvalidToken(error, token);
        return Add(token, token[0] == '@' ? KIND_TO_SHOWN : current);
    }
    int Last(const char* token) {
        if (list.texts.size() >= kMaxSendEntries) return FailWith(error, "TO field tab over");
        if (token[0] == 0) return FailWith(error, kToInvalid);
        if (current == KIND_REPLY_TO && list.texts.empty())
            return FailWith(error, "TO field invalid only reply-to field");
        if (token[0] == '@' && list.texts.empty()) return FailWith(error, kToInvalid);
        if (token[0] == '>') return AddPrefixed(token);
        return Add(token, current);
    }
};

// Checks the files field: every entry's path (before its first '|') must
// name a plain file.  CR or LF in an entry (its shown name and content type
// go into part heads) is refused the same way.
bool CheckFiles(const char* files, char* error) {
    std::string copy(files);
    char* entry = &copy[0];
    for (;;) {
        char* tab = FindChar(entry, '\t');
        if (tab) *tab = 0;
        std::string path(entry);
        if (const char* bar = FindChar(entry, '|')) path.resize(static_cast<size_t>(bar - entry));
        if (FileExists(path.c_str()) != 1 || HasLineBreak(entry, std::strlen(entry))) {
            std::string text("File notfound  ");
            text.append(entry, strnlen(entry, kFileEntryShown));
            return FailWith(error, text.c_str());
        }
        if (!tab) return true;
        entry = tab + 1;
    }
}

// Every line of a blind-copy file is empty, a '#' comment or an address.
bool BlindCopyFileValid(const char* name) {
    MappedFile list(name);
    while (const char* line = list.NextLine())
        if (line[0] != 0 && line[0] != '#' && std::strchr(line, '@') == nullptr) return false;
    return true;
}

// One option entry (">#word argument"); true when valid.
bool ApplyOption(const std::string& entry, int& flags, char* logName, bool& consumed, char* error) {
    const char* word = entry.c_str() + LengthOf(kOptionMark);
    consumed = false;
    if (StartsNoCase(word, kTestOption)) return true;
    if (StartsNoCase(word, kLogOption)) {
        const char* name = word + LengthOf(kLogOption);
        if (std::strlen(name) > kLogNameMax) return FailWith(error, kErrorLogNameTooLong);
        std::snprintf(logName, kLogNameMax + 1, "%s", name);
        consumed = true;
        return true;
    }
    if (StartsNoCase(word, kSaveOption)) {
        const char* folder = word + LengthOf(kSaveOption);
        if (std::strlen(folder) < 3 || FileExists(folder) != 0) return FailWith(error, "save invalid dir");
        flags |= SEND_SAVE;
        return true;
    }
    if (word[0] == 'd' || word[0] == 'D') return true;
    if (StartsNoCase(word, kBccOption)) {
        const char* name = word + LengthOf(kBccOption);
        if (FileExists(name) != 1) return FailWith(error, "bcc file not found");
        if (!BlindCopyFileValid(name)) return FailWith(error, "bcc file invalid mail address");
        flags |= SEND_BCC_FILE;
        return true;
    }
    if (StartsNoCase(word, kTransferOption)) {
        if (FileExists(word + LengthOf(kTransferOption)) != 1) return FailWith(error, "transfer file not found");
        flags |= SEND_TRANSFER;
        return true;
    }
    return FailWith(error, "invalid option");
}

}  // namespace

int ScanRecipientField(const char* to, RecipientList& out, char* error) {
    std::string copy(to);
    Scan scan{out, error};
    char* token = &copy[0];
    while (char* tab = FindChar(token, '\t')) {
        *tab = 0;
        if (!scan.Middle(token)) return 0;
        token = tab + 1;
    }
    return scan.Last(token);
}

namespace {

// The fields of a request once checked: the sender without its SMTP AUTH
// part, that part ("USER:PASSWORD[\tMECHANISM]"), the subject with its line
// breaks made blanks.  The secret does not outlive the request.
struct CheckedFields {
    std::string sender, authentication;
    bool authenticate = false;
    std::string subjectText;
    bool hasFiles = false;

    CheckedFields() = default;
    CheckedFields(const CheckedFields&) = delete;
    CheckedFields& operator=(const CheckedFields&) = delete;
    ~CheckedFields() {
        if (!authentication.empty()) {
            volatile char* p = &authentication[0];
            for (size_t i = 0; i < authentication.size(); ++i) p[i] = 0;
        }
    }
};

// The field checks, in their fixed order: the first failure is the one
// reported.
bool CheckFields(const char* server, const char* to, const char* from, const char* subject,
                 const char* files, char* error, CheckedFields& fields) {
    // A line break in the server field would reach the HELO command.
    if (server == nullptr || server[0] == 0 || to == nullptr || to[0] == 0 ||
        HasLineBreak(server, std::strlen(server)))
        return FailWith(error, kBadServerOrTo);
    if (std::strlen(to) > kToFieldMax) return FailWith(error, "TO field too long");
    if (from == nullptr || from[0] == 0) return FailWith(error, "FROM field invalid");
    // A bearer token (XOAUTH2, OAUTHBEARER) may make the field longer: the
    // sender part keeps the limit, the whole field a larger one.
    const size_t fromLength = std::strlen(from);
    const char* fromTab = FindChar(from, '\t');
    const char* mechanismTab = fromTab != nullptr ? std::strrchr(fromTab + 1, '\t') : nullptr;
    const bool bearer = mechanismTab != nullptr && sasl::IsBearer(sasl::ParseMechanism(mechanismTab + 1));
    if (fromLength > (bearer ? kBearerFromFieldMax : kFromFieldMax) ||
        (bearer && static_cast<size_t>(fromTab - from) > kFromFieldMax))
        return FailWith(error, "FROM field too long");

    std::string& sender = fields.sender;
    std::string& authentication = fields.authentication;
    bool& authenticate = fields.authenticate;
    sender = from;
    if (const char* tab = FindChar(sender.c_str(), '\t')) {
        size_t at = static_cast<size_t>(tab - sender.c_str());
        authentication = sender.substr(at + 1);
        sender.resize(at);
        authenticate = true;
        if (authentication.find(':') == std::string::npos || HasLineBreak(authentication))
            return FailWith(error, "SMTP AUTH password invalid");
        size_t second = authentication.find('\t');
        if (second != std::string::npos) {
            const char* mechanism = authentication.c_str() + second + 1;
            if (sasl::ParseMechanism(mechanism) == sasl::Mechanism::Unknown)
                return FailWith(error, "SMTP AUTH type invalid");
        }
    }
    // The sender goes into the From line and MAIL FROM.
    if (HasLineBreak(sender)) return FailWith(error, "FROM field invalid");

    // Neither CR nor LF is ever the second byte of a double-byte character,
    // so each is replaced wherever it stands: a malformed lead byte before
    // one must not carry a line break into the head or the send log.
    std::string& subjectText = fields.subjectText;
    subjectText = subject ? subject : "";
    for (char& c : subjectText)
        if (c == '\r' || c == '\n') c = ' ';
    if (subjectText.size() > kSubjectFieldMax) return FailWith(error, "SUBJ field too long");
    bool& hasFiles = fields.hasFiles;
    hasFiles = files != nullptr && files[0] != 0;
    if (hasFiles && !CheckFiles(files, error)) return false;
    return true;
}

// What the entry pass makes of the recipient list: the texts the dialogue
// gets (`entries`, null for a consumed option, pointing into `slots`), the
// options' flags and log name, the recipient summary of the send log, and
// a Content-Type head line.
struct RequestEntries {
    std::vector<std::string> slots;
    std::vector<char*> entries;
    std::vector<bool> present;
    char logName[kLogNameMax + 1] = "";
    int flags = 0;
    std::string summary, contentTypeLine;
    bool hasContentTypeLine = false;
};

// The entry pass: options, extra head lines, encoded addresses.
bool ReadEntries(const RecipientList& list, MailComposer& composer, RequestEntries& out, char* error) {
    const size_t count = list.texts.size();
    std::vector<std::string>& slots = out.slots;
    std::vector<char*>& entries = out.entries;
    std::vector<bool>& present = out.present;
    slots.assign(count, std::string());
    entries.assign(count, nullptr);
    present.assign(count, true);
    char* logName = out.logName;
    int& flags = out.flags;
    std::string& summary = out.summary;
    std::string& contentTypeLine = out.contentTypeLine;
    bool& hasContentTypeLine = out.hasContentTypeLine;
    for (size_t i = 0; i < count; ++i) {
        const std::string& entry = list.texts[i];
        if (list.kinds[i] == KIND_EXTRA && entry.compare(0, 2, ">#") == 0) {
            bool consumed;
            if (!ApplyOption(entry, flags, logName, consumed, error)) return false;
            if (consumed) present[i] = false;
            else slots[i] = entry;
            continue;
        }
        if (list.kinds[i] == KIND_EXTRA) {
            const char* colon = FindChar(entry.c_str(), ':');
            if (colon == nullptr || std::strlen(colon + 1) < 2 || HasLineBreak(entry))
                return FailWith(error, kToInvalid);
            if (entry.size() - 1 > 14 &&
                PrefixNoCase(entry.c_str() + 1, kContentTypeName, LengthOf(kContentTypeName))) {
                slots[i] = entry;
                contentTypeLine = entry.substr(1);
                hasContentTypeLine = true;
                continue;
            }
            size_t nameLength = static_cast<size_t>(colon - entry.c_str()) + 1;
            if (entry[nameLength] == ' ') ++nameLength;
            slots[i] = entry.substr(0, nameLength) + Adopt(composer.EncodeAddress(entry.c_str() + nameLength));
        } else {
            // Addresses go into RCPT TO and the To and Cc lines.
            if (HasLineBreak(entry)) return InvalidToken(error, entry.c_str());
            slots[i] = Adopt(composer.EncodeAddress(entry.c_str()));
        }
        summary += ',';
        summary += entry;
    }
    for (size_t i = 0; i < count; ++i)
        if (present[i]) entries[i] = &slots[i][0];
    return true;
}

// The message the dialogue sends after the head lines: a prepared message
// rewritten, a multipart message with the attachments, or a composed text.
struct PreparedMessage {
    std::string text;
    bool hasText = false;
    // Attachments: composed while the message is sent (no temporary file).
    bool composeFiles = false;
    // A prepared message: its head checked now, the whole of it streamed
    // from the file while it is sent (no copy, no temporary file).
    bool transfer = false;
    TransferMessage transferMessage;
    std::vector<const char*> dropPrefixes;
};

// Message preparation; `encodedSubject` is null without a subject, `ctl`
// the Content-Type head line or null.
bool PrepareMessage(const RecipientList& list, const RequestEntries& request, MailComposer& composer,
                    const char* body, const char* files, bool hasFiles, const char* encodedSubject,
                    const char* ctl, PreparedMessage& out, char* error) {
    const size_t count = list.texts.size();
    const std::vector<bool>& present = request.present;
    const std::vector<char*>& entries = request.entries;
    const int flags = request.flags;
    std::string& text = out.text;
    bool& hasText = out.hasText;
    if (flags & SEND_TRANSFER) {
        std::vector<const char*>& dropPrefixes = out.dropPrefixes;
        const char* source = nullptr;
        for (size_t i = 0; i < count; ++i) {
            if (!present[i] || list.kinds[i] != KIND_EXTRA) continue;
            const char* e = entries[i];
            if (e[0] != '>' || e[1] != '#') continue;
            if (source == nullptr && StartsNoCase(e, kTransferEntry)) source = e + LengthOf(kTransferEntry);
            // An empty prefix would drop every head field: it names none.
            else if ((e[2] == 'd' || e[2] == 'D') && e[kDropPrefixStart] != 0)
                dropPrefixes.push_back(e + kDropPrefixStart);
        }
        if (!out.transferMessage.Open(source, error)) return false;
        out.transfer = true;
    } else if (hasFiles) {
        // Composed while it is sent (no temporary file): the attachments are
        // read and encoded while the server takes in the blocks before them.
        out.composeFiles = true;
    } else if (body != nullptr) {
        text = Adopt(composer.ComposeBody(body, ctl));
        hasText = true;
    }
    return true;
}


// What a multipart message composed from `body` and `files` writes at the
// least: the body and the Base64 text of every attachment, without line
// ends and part heads (SIZE must never claim more than the mail holds).  In
// the UTF-8 mode only the body's ASCII bytes count: its other characters may
// go out in fewer bytes (ISO-2022-JP) or as '?'.
int64_t ComposedSizeAtLeast(const char* body, const char* files) {
    int64_t size = 0;
    if (body != nullptr) {
        const bool utf8 = EntryTextMode() == TextMode::Utf8;
        for (const char* p = body; *p != '\0'; ++p)
            if (!utf8 || static_cast<unsigned char>(*p) < 0x80) ++size;
    }
    const char* entry = files != nullptr ? files : "";
    for (;;) {
        const char* tab = std::strchr(entry, '\t');
        const size_t length = tab != nullptr ? static_cast<size_t>(tab - entry) : std::strlen(entry);
        const int64_t bytes = platform::PathSize(SplitAttachmentEntry(entry, length).path.c_str());
        if (bytes > 0) size += Base64EncodedSize(bytes) - 1;
        if (tab == nullptr) break;
        entry = tab + 1;
    }
    return size;
}

}  // namespace

int SendRequest(const char* server, const char* to, const char* from, const char* subject,
                const char* body, const char* files, char* error, PSocket& connection,
                bool* reachedDialogue) {
    SmtpCapabilities capabilities;
    return SendRequest(server, to, from, subject, body, files, error, connection, capabilities,
                       reachedDialogue);
}

namespace {

// SendRequest's steps; `failure` receives the dialogue's failure once the
// mail reached it (before, the field checks refused it).
int CheckAndSend(const char* server, const char* to, const char* from, const char* subject, const char* body,
                 const char* files, char* error, PSocket& connection, SmtpCapabilities& capabilities,
                 bool* reachedDialogue, Failure& failure) {
    *reachedDialogue = false;
    if (error == nullptr) return 0;
    CheckedFields fields;
    if (!CheckFields(server, to, from, subject, files, error, fields)) return 0;
    const std::string& sender = fields.sender;
    const std::string& authentication = fields.authentication;
    const std::string& subjectText = fields.subjectText;

    RecipientList list;
    if (!ScanRecipientField(to, list, error)) return 0;
    MailComposer composer;
    if (list.hasContentType && !composer.SetContentType(list.contentType.c_str()))
        return FailWith(error, composer.ComposeError());
    RequestEntries request;
    if (!ReadEntries(list, composer, request, error)) return 0;
    const size_t count = list.texts.size();
    char* logName = request.logName;

    // The head lines' texts: sender, subject, Content-Type line.
    std::string encodedSender = Adopt(composer.EncodeAddress(sender.c_str()));
    bool hasSubject = !subjectText.empty();
    std::string encodedSubject = hasSubject ? Adopt(composer.EncodeSubject(subjectText.c_str())) : "";
    const char* ctl = request.hasContentTypeLine ? request.contentTypeLine.c_str() : nullptr;

    // Message preparation: transfer file, attachments, or a composed text.
    PreparedMessage message;
    if (!PrepareMessage(list, request, composer, body, files, fields.hasFiles,
                        hasSubject ? encodedSubject.c_str() : nullptr, ctl, message, error))
        return 0;

    char entryText[1024];
    // One entry, one line: a server's reply quoted in a failure entry may
    // hold a bare CR.
    auto writeLog = [&]() {
        for (char* p = entryText; *p != 0; ++p)
            if (*p == '\r' || *p == '\n') *p = ' ';
        WriteSendLog(logName, entryText);
    };
    if (logName[0] != 0) {
        const std::string& summary = request.summary;
        std::string shown = summary.empty() ? summary : summary.substr(1, kSummaryLogMax);
        std::snprintf(entryText, sizeof entryText, "begin %s %s %s %s", server, subjectText.c_str(),
                      sender.c_str(), shown.c_str());
        writeLog();
    }
    OutgoingMail mail;
    mail.entries = request.entries.data();
    mail.count = static_cast<int>(count);
    mail.kinds = list.kinds.data();
    mail.sender = encodedSender.c_str();
    mail.subject = hasSubject ? encodedSubject.c_str() : nullptr;
    mail.text = message.hasText ? message.text.c_str() : nullptr;
    mail.flags = request.flags;
    mail.authentication = fields.authenticate ? authentication.c_str() : nullptr;
    if (message.transfer) {
        // The prepared message, streamed from its file while it is sent.
        const char* shownSubject = mail.subject;
        mail.source = [&message, shownSubject](const MessagePut& put, char* failure) {
            MessageFile sink;
            sink.SendTo(put);
            return message.transferMessage.WriteTo(sink, shownSubject, message.dropPrefixes, failure);
        };
        mail.sourceSizeAtLeast = message.transferMessage.SizeAtLeast();
    } else if (message.composeFiles) {
        mail.source = [&](const MessagePut& put, char* failure) {
            MessageFile sink;
            sink.SendTo(put);
            if (composer.WriteMultipart(body, files, ctl, sink)) return true;
            SetErrorText(failure, composer.ComposeError());
            return false;
        };
        mail.sourceSizeAtLeast = ComposedSizeAtLeast(body, files);
    }
    *reachedDialogue = true;
    failure = SendThroughDialogue(server, mail, error, connection, capabilities);
    const int result = failure.ok() ? 1 : 0;
    if (logName[0] != 0) {
        if (result == 0)
            std::snprintf(entryText, sizeof entryText, "failed %s %s %s %s", error, server,
                          subjectText.c_str(), sender.c_str());
        else
            std::snprintf(entryText, sizeof entryText, "end   %s %s %s", server, subjectText.c_str(),
                          sender.c_str());
        writeLog();
    }
    return result;
}

}  // namespace

int SendRequest(const char* server, const char* to, const char* from, const char* subject,
                const char* body, const char* files, char* error, PSocket& connection,
                SmtpCapabilities& capabilities, bool* reachedDialogue) {
    bool reached = false;
    Failure failure;
    const int result =
        CheckAndSend(server, to, from, subject, body, files, error, connection, capabilities, &reached, failure);
    if (reachedDialogue != nullptr) *reachedDialogue = reached;
    // A mail the checks refused never reached the dialogue.
    SetLastFailure(result == 1 ? kNoFailure : reached ? failure : Failure{FailureKind::Argument, 0});
    return result;
}

}  // namespace pelko
