// The SMTP dialogue of one send request (RFC 5321), in its phases: the
// opening (greeting, HELO or EHLO, TLS, authentication), the envelope (MAIL
// FROM, the recipients), then DATA with the head lines, the body and the
// terminator over a PSocket, with an optional saved copy.
#include "smtp/smtp_dialogue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "codec/text_mode.h"
#include "core/ascii.h"
#include "core/mapped_file.h"
#include "core/path_text.h"
#include "core/text.h"
#include "net/dialogue_trace.h"
#include "net/reply_deadline.h"
#include "net/tls_session.h"
#include "platform/file.h"
#include "platform/socket_api.h"
#include "platform/socket_wait.h"
#include "smtp/smtp_auth.h"
#include "smtp/smtp_tls.h"

namespace pelko {

namespace {

// A non-ASCII address and a server that does not offer SMTPUTF8.
constexpr char kErrorNoSmtpUtf8[] = "SMTPUTF8 not offered: non-ASCII address";

constexpr const char kFallbackHelo[] = "PELKO.DLL";
constexpr const char kErrorMessageFileRead[] = "cannot read message file";
constexpr int kReadMax = kReplySize - 1;
constexpr size_t kChunk = 64 * 1024;  // message file reads and wire writes
constexpr int kMaxReplyLines = 1000;  // lines of one multi-line reply

// Appends the whole of a zero-terminated text to a PCStr.
void Append(PCStr& to, const char* text) { to.AddStr(text); }

int SendText(PSocket& connection, PCStr& line) {
    return connection.WriteString(line.GetBuffer(), line.GetLength());
}

int SendText(PSocket& connection, const char* text) {
    return connection.WriteString(text, static_cast<int>(std::strlen(text)));
}

// Error text made of up to three pieces, cut to fit the error buffer.
void SetError3(char* error, const char* a, const char* b, const char* c = "") {
    std::string text(a);
    text += b;
    text += c;
    SetErrorText(error, text.c_str());
}

// Option entries that the dialogue reads, and the head lines that it
// treats apart (after the '>' of an extra line), any case.
constexpr char kBccEntry[] = ">#bcc ";
constexpr char kSaveEntry[] = ">#save ";
constexpr char kReturnPathName[] = "return-path:";
constexpr size_t kReturnPathLength = sizeof kReturnPathName - 1;
constexpr char kContentTypeName[] = "content-type";
constexpr size_t kContentTypeLength = sizeof kContentTypeName - 1;
constexpr char kMessageIdName[] = "message-id";
constexpr size_t kMessageIdLength = sizeof kMessageIdName - 1;
// Each address of the To and Cc lists is gathered behind this separator;
// the line then starts after the first one.
constexpr char kAddressSeparator[] = ",\r\n  ";
constexpr size_t kAddressSeparatorLength = sizeof kAddressSeparator - 1;

// The DATA stream: the head lines are gathered and sent in large writes, the
// message file's blocks go out as they are read, and the saved copy receives
// the same bytes.  The composed text and the message file are already in
// DATA form (CR LF line ends, leading periods doubled: see
// smtp/mail_composer.h), as is the transfer file the request driver writes.
class DataStream {
public:
    DataStream(PSocket& connection, platform::FileHandle copy) : connection_(connection), copy_(copy) {}

    void Put(const char* data, size_t length) {
        if (static_cast<size_t>(buffer_.GetLength()) + length < kChunk) {
            buffer_.Add(data, static_cast<int>(length));
            return;
        }
        Flush();
        Write(data, length);
    }
    void Put(const char* text) { Put(text, std::strlen(text)); }

    // Sends what is gathered; false once a write failed (the rest is then
    // dropped, and the missing reply reports the failure).
    bool Finish() {
        Flush();
        return ok_;
    }
    bool ok() const { return ok_; }

    // Sends what is gathered and then `end` (the terminator, which the saved
    // copy does not get) in one write: the last bytes of the message never
    // leave on their own to wait for the server's delayed acknowledgement.
    bool FinishWith(const char* end) {
        Copy(buffer_.GetBuffer(), static_cast<size_t>(buffer_.GetLength()));
        buffer_.AddStr(end);
        Send(buffer_.GetBuffer(), static_cast<size_t>(buffer_.GetLength()));
        buffer_.Clear();
        return ok_;
    }

    // Whether the message file may go from the file system's cache straight
    // to the connection: only when no saved copy needs its bytes on the way
    // and the connection is plain (over TLS every byte must be encrypted).
    bool CanSendFile() const {
        return copy_ == platform::kInvalidFile && !net::HasTls(connection_.GetSocket());
    }

    // Sends `size` bytes of an open file after what is gathered; false when
    // the file ended before them (a failed send shows in ok()).
    bool SendFile(platform::FileHandle file, int64_t size) {
        Flush();
        const unsigned socket = connection_.GetSocket();
        int64_t at = 0;
        while (ok_ && at < size) {
            const int64_t left = size - at;
            long n = platform::SendFromFile(socket, file, &at,
                                            static_cast<size_t>(left < kFileSendMax ? left : kFileSendMax));
            if (n > 0) {
                net::NoteSentMessageBytes(n);  // the trace counts them with the message
                continue;
            }
            if (n == 0) return false;
            // The socket's buffer is full: wait until it drains, within the
            // connection's time-out, keeping the thread's messages dispatched.
            if (platform::LastSocketError() != platform::kErrWouldBlock ||
                platform::WaitSocketFor(socket, platform::kWaitWritable, connection_.timeoutMs) != 1)
                ok_ = false;
        }
        return true;
    }

private:
    static constexpr int64_t kFileSendMax = int64_t{1} << 30;

    void Flush() {
        Write(buffer_.GetBuffer(), static_cast<size_t>(buffer_.GetLength()));
        buffer_.Clear();
    }
    void Copy(const char* data, size_t length) {
        if (copy_ != platform::kInvalidFile && length > 0) platform::WriteFile(copy_, data, length);
    }
    void Write(const char* data, size_t length) {
        Copy(data, length);
        Send(data, length);
    }
    void Send(const char* data, size_t length) {
        // Slices keep every write within the transport's int length.
        for (size_t at = 0; at < length && ok_; at += kChunk) {
            size_t n = length - at < kChunk ? length - at : kChunk;
            if (connection_.WriteString(data + at, static_cast<int>(n)) != 0) ok_ = false;
        }
    }

    PSocket& connection_;
    platform::FileHandle copy_;
    PCStr buffer_;
    bool ok_ = true;
};

// The text of the first entry of kind 5 that begins with `prefix` (any
// letter case), after the prefix; null when there is none.
const char* OptionArgument(char** entries, int count, const int32_t* kinds, const char* prefix) {
    for (int i = 0; i < count; ++i)
        if (entries[i] != nullptr && kinds[i] == KIND_EXTRA && StartsNoCase(entries[i], prefix))
            return entries[i] + std::strlen(prefix);
    return nullptr;
}

// The connection whose EHLO reply offered SMTPUTF8 last on this thread
// (a batch sends many mails over one session, greeted once).
thread_local const PSocket* smtpUtf8Session = nullptr;

bool IsSmtpUtf8Capability(const char* reply) {
    return std::strlen(reply) >= 12 && EqualNoCase(reply + 4, 8, "SMTPUTF8") &&
           (reply[12] == '\0' || reply[12] == ' ' || reply[12] == '\r' || reply[12] == '\n');
}

// True when an envelope address of the request holds a byte beyond ASCII:
// such an address needs the server's SMTPUTF8 (RFC 6531).
bool NeedsSmtpUtf8(const char* sender, char** entries, int count, const int32_t* kinds) {
    char address[kReplySize];
    auto nonAscii = [&](const char* text) {
        SmtpAddressPart(text, address, sizeof address);
        for (const char* p = address; *p; ++p)
            if (static_cast<unsigned char>(*p) >= 0x80) return true;
        return false;
    };
    if (nonAscii(sender)) return true;
    for (int i = 0; i < count; ++i)
        if (entries[i] != nullptr && (kinds[i] == KIND_TO || kinds[i] == KIND_CC || kinds[i] == KIND_BCC) &&
            nonAscii(entries[i]))
            return true;
    return false;
}

// HELO, or EHLO when `extended` (HELO again when the server does not know
// EHLO: 500 or 502); 0 with the error text when the server refuses it.
// `startTls` tells whether the EHLO reply offered STARTTLS.
int SayHello(PSocket& connection, char* helo, bool extended, char* reply, char* error, bool* startTls) {
    const char* tilde = std::strchr(helo, '~');
    PCStr command;
    Append(command, "HELO ");
    Append(command, tilde ? tilde + 1 : helo);
    Append(command, "\r\n");
    if (extended) std::memcpy(command.GetBuffer(), "EHLO", 4);
    SendText(connection, command);
    // The greeting reply as a whole, all its lines, comes within the time-out.
    std::optional<net::ReplyDeadline> deadline(std::in_place, connection);
    smtpUtf8Session = nullptr;
    int refused = ExpectReply(connection, reply, 250, &*deadline);
    if (refused != 0 && extended && EntryTextMode() == TextMode::Utf8 &&
        (std::strncmp(reply, "500", 3) == 0 || std::strncmp(reply, "502", 3) == 0)) {
        // A server that knows no EHLO: HELO, as RFC 5321 asks.
        std::memcpy(command.GetBuffer(), "HELO", 4);
        SendText(connection, command);
        deadline.emplace(connection);
        refused = ExpectReply(connection, reply, 250, &*deadline);
    }
    if (refused != 0) {
        if (std::strncmp(reply, "501", 3) != 0) {
            SetError3(error, reply, "helo ", helo);
            return 0;
        }
        std::snprintf(helo, 512, "%s", kFallbackHelo);
        SendText(connection, "HELO PELKO.DLL\r\n");
        deadline.emplace(connection);
        ExpectReply(connection, reply, 250, &*deadline);
    }
    // The lines of a multi-line reply are skipped up to its last one; the
    // reply as a whole is bounded by the time-out (a silent or slow peer
    // gives "time out"), and a peer that sends lines at full speed without
    // end is refused after kMaxReplyLines lines.
    *startTls = IsStartTlsCapability(reply);
    if (IsSmtpUtf8Capability(reply)) smtpUtf8Session = &connection;
    for (int lines = 0; std::strlen(reply) >= 4 && reply[3] == '-'; ++lines) {
        if (lines == kMaxReplyLines) {
            SetError3(error, reply, "helo ", helo);
            return 0;
        }
        ExpectReply(connection, reply, 250, &*deadline);
        *startTls = *startTls || IsStartTlsCapability(reply);
        if (IsSmtpUtf8Capability(reply)) smtpUtf8Session = &connection;
    }
    if (std::strncmp(reply, "250", 3) != 0 && std::strncmp(reply, "220", 3) != 0) {
        SetError3(error, reply, "helo ", helo);
        return 0;
    }
    return 1;
}

// Opening: connect (TLS first for implicit TLS), read the greeting, HELO or
// EHLO, STARTTLS and EHLO again when asked, authenticate.
int OpenSession(const SmtpServerField& field, const char* authentication, char* reply, char* error,
                PSocket& connection) {
    int r = connection.Connect(field.host, field.port, field.timeout);
    if (r != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Cant connect Server %ld", static_cast<long>(r));
        SetErrorText(error, text);
        return 0;
    }
    if (field.tls == net::TlsMode::Implicit && !SmtpImplicitTls(connection, field.host, error)) return 0;
    if (ExpectReply(connection, reply, 220) != 0) {
        SetErrorText(error, reply);
        return 0;
    }
    char helo[512];
    std::snprintf(helo, sizeof helo, "%s", field.helo);
    if (helo[0] == 0 && connection.GetMyDomainName(helo, 128) == 0)
        std::snprintf(helo, sizeof helo, "%s", kFallbackHelo);
    const bool startTls = field.tls == net::TlsMode::StartTls;
    bool offered = false;
    // The UTF-8 mode always greets with EHLO, so that the server's
    // extensions (SMTPUTF8) are known.
    const bool extended = authentication != nullptr || startTls || EntryTextMode() == TextMode::Utf8;
    if (!SayHello(connection, helo, extended, reply, error, &offered)) return 0;
    // After STARTTLS the server forgets what it said: EHLO again, inside TLS.
    if (startTls && (!SmtpStartTls(connection, field.host, offered, reply, error) ||
                     !SayHello(connection, helo, true, reply, error, &offered)))
        return 0;
    if (authentication != nullptr && !SmtpAuthenticate(connection, authentication, error)) return 0;
    return 1;
}

// "RCPT TO: " and the address part; 0 with the error text on a refusal.
int SendRecipient(PSocket& connection, const char* address, const char* shown, char* reply,
                  char* error) {
    PCStr command;
    Append(command, "RCPT TO: ");
    Append(command, address);
    Append(command, "\r\n");
    SendText(connection, command);
    if (ExpectReply(connection, reply, 250) != 0) {
        SetError3(error, reply, " to ", shown);
        return 0;
    }
    return 1;
}

// Recipients of the blind-copy file: one address a line, '#' lines and
// empty lines skipped.
int SendBlindCopies(PSocket& connection, const char* fileName, char* reply, char* error) {
    MappedFile list(fileName);
    if (!list.IsOpen()) {
        // Checked by the request, then gone: the mail would miss recipients.
        SetErrorText(error, "bcc file not found");
        return 0;
    }
    while (char* line = list.NextLine()) {
        if (line[0] == 0 || line[0] == '#') continue;
        char address[600];
        if (line[0] == '<')
            std::snprintf(address, sizeof address, "%s", line);
        else
            std::snprintf(address, sizeof address, "<%s>", line);
        if (!SendRecipient(connection, address, line, reply, error)) return 0;
    }
    return 1;
}

// Opens the save copy: a new owner-only file named from the Message-ID time,
// numbered on from the second past every name that is taken.
platform::FileHandle OpenSaveCopy(const char* folder, const platform::LocalTime& now) {
    // Sized from the folder: a cut-off name would land in a folder above it.
    std::string name(std::strlen(folder) + 64, '\0');
    for (int number = now.second, tries = 0; tries < 1000; ++number, ++tries) {
        SaveCopyName(folder, now, number, &name[0], name.size());
        if (platform::GetPathKind(name.c_str()) == platform::PathKind::File) continue;
        platform::FileHandle file = platform::CreateExclusive(name.c_str());
        if (file != platform::kInvalidFile) return file;
    }
    return platform::kInvalidFile;
}

// Sends the prepared message file through the DATA stream; false when it
// could not be opened or a read failed, so that a mail missing its body or
// attachments is never finished as if it were whole.
bool SendMessageFile(const char* fileName, DataStream& data) {
    platform::File file(platform::OpenFile(fileName, platform::kAccessRead,
                                           platform::Disposition::OpenExisting,
                                           platform::kFlagSequential));
    if (!file.valid()) return false;
    if (data.CanSendFile()) {
        const int64_t size = platform::FileSize(file.get());
        return size >= 0 && data.SendFile(file.get(), size);
    }
    // On the heap: a host thread's stack may be small.
    std::unique_ptr<char[]> block(new char[kChunk]);
    for (;;) {
        long n = platform::ReadFile(file.get(), block.get(), kChunk);
        if (n < 0) return false;
        if (n == 0 || !data.ok()) return true;
        data.Put(block.get(), static_cast<size_t>(n));
    }
}

}  // namespace

int ParseSmtpServer(const char* server, SmtpServerField* out) {
    static constexpr net::ServerFieldDefaults kDefaults{kDefaultSmtpPort, kDefaultSmtpStartTlsPort,
                                                        kDefaultSmtpTlsPort, kDefaultSmtpTimeout, true};
    return net::ReadServerField(server, kDefaults, out) ? 0 : 1;
}

int ExpectReply(PSocket& connection, char* reply, int code) {
    return ExpectReply(connection, reply, code, nullptr);
}

int ExpectReply(PSocket& connection, char* reply, int code, net::ReplyDeadline* deadline) {
    reply[0] = 0;
    int result = deadline != nullptr ? deadline->ReadLine(reply, kReadMax)
                                     : connection.ReadString(reply, kReadMax);
    reply[kReplySize - 1] = 0;
    if (std::strlen(reply) > kErrorTextMax) reply[kErrorTextMax] = 0;
    if (reply[0] != 0 && (std::strtol(reply, nullptr, 10) == code || std::strncmp(reply, "220", 3) == 0))
        return 0;
    if (reply[0] == 0) std::snprintf(reply, kReplySize, "%s", NoReplyText(result));
    return 1;
}

const char* NoReplyText(int result) {
    // A peer that closed (or reset) the connection is no time-out: the
    // caller should know the server ended the dialogue.
    if (result == -3 || result == platform::kErrConnectionReset ||
        result == platform::kErrConnectionAborted || result == platform::kErrShutdown)
        return kServerClosedText;
    return "time out";
}

void SmtpAddressPart(const char* text, char* out, size_t size) {
    if (const char* open = FindLastChar(text, '<')) {
        std::snprintf(out, size, "%s", open);
        return;
    }
    std::snprintf(out, size, "%s", text);
    if (char* paren = FindLastChar(out, '(')) {
        while (paren > out && paren[-1] == ' ') --paren;
        *paren = 0;
    }
}

void SaveCopyName(const char* folder, const platform::LocalTime& now, int number, char* out,
                  size_t size) {
    const char* separator = SeparatorAfter(folder);
    std::snprintf(out, size, number < 100 ? "%s%s%d%02d%02d-%02d%02d%02d.txt" : "%s%s%d%02d%02d-%02d%02d%03d.txt",
                  folder, separator, now.year, now.month, now.day, now.hour, now.minute, number);
}

namespace {

// The addresses that the head lines show (To, Cc, Reply-To), gathered while
// the recipients are sent, and the number of extra head lines.
struct HeadAddresses {
    PCStr toList, ccList, replyTo;
    int extras = 0;
};

// Envelope sender: the sender, or the first ">return-path:" extra line,
// which is then not written as a head line.
const char* EnvelopeSender(char** entries, int count, const int32_t* kinds, const char* sender) {
    const char* chosen = sender;
    for (int i = 0; i < count; ++i) {
        char* entry = entries[i];
        if (entry == nullptr || kinds[i] != KIND_EXTRA || entry[0] != '>' ||
            !PrefixNoCase(entry + 1, kReturnPathName, kReturnPathLength))
            continue;
        chosen = entry + 1 + kReturnPathLength;
        if (*chosen == ' ') ++chosen;
        entry[0] = 0;
        break;
    }
    return chosen;
}

// MAIL FROM for the address part `address`; the Message-ID line for it at
// `now` into `messageId`.  0 with the error text on a refusal.
int SendMailFrom(PSocket& connection, const char* address, const platform::LocalTime& now,
                 char* messageId, size_t messageIdSize, char* reply, char* error, bool smtpUtf8) {
    PCStr command;
    Append(command, "MAIL FROM: ");
    Append(command, address);
    if (smtpUtf8) Append(command, " SMTPUTF8");
    Append(command, "\r\n");
    SendText(connection, command);
    char idText[kReplySize];
    FormatMessageId(address, now, messageId, messageIdSize, idText, sizeof idText);
    if (ExpectReply(connection, reply, 250) != 0) {
        SetError3(error, reply, " from ", idText);
        return 0;
    }
    return 1;
}

// RCPT TO for every recipient entry (not for those shown in To only), and
// the head lines' address lists.  0 with the error text on a refusal.
int SendRecipients(PSocket& connection, char** entries, int count, const int32_t* kinds,
                   HeadAddresses& heads, char* reply, char* error) {
    PCStr& toList = heads.toList;
    PCStr& ccList = heads.ccList;
    PCStr& replyTo = heads.replyTo;
    int& extras = heads.extras;
    char address[kReplySize];
    for (int i = 0; i < count; ++i) {
        const char* entry = entries[i];
        if (entry == nullptr) continue;
        int kind = kinds[i];
        if (kind == KIND_REPLY_TO) {
            Append(replyTo, entry);
            continue;
        }
        if (kind == KIND_EXTRA) {
            ++extras;
            continue;
        }
        if (kind == KIND_TO || kind == KIND_TO_SHOWN) {
            Append(toList, kAddressSeparator);
            Append(toList, entry);
        } else if (kind == KIND_CC) {
            Append(ccList, kAddressSeparator);
            Append(ccList, entry);
        }
        if (kind == KIND_TO_SHOWN) continue;
        SmtpAddressPart(entry, address, sizeof address);
        if (!SendRecipient(connection, address, address, reply, error)) return 0;
    }
    return 1;
}

// The head lines: To, Cc, Reply-To, the extra lines, the Message-ID (unless
// an extra line gave one), and for a composed message Date, From and
// Subject.
void PutHeadLines(DataStream& data, HeadAddresses& heads, char** entries, int count,
                  const int32_t* kinds, const char* messageId, const platform::LocalTime& now,
                  const char* sender, const char* subject, int flags) {
    PCStr& toList = heads.toList;
    PCStr& ccList = heads.ccList;
    PCStr& replyTo = heads.replyTo;
    const int extras = heads.extras;
    if (toList.GetLength() > static_cast<int>(kAddressSeparatorLength)) {
        data.Put("To: ");
        data.Put(toList.GetBuffer() + kAddressSeparatorLength);
        data.Put("\r\n");
    }
    if (ccList.GetLength() > static_cast<int>(kAddressSeparatorLength)) {
        data.Put("Cc: ");
        data.Put(ccList.GetBuffer() + kAddressSeparatorLength);
        data.Put("\r\n");
    }
    if (replyTo.GetLength() > 0) {
        data.Put("Reply-To: ");
        data.Put(replyTo.GetBuffer());
        data.Put("\r\n");
    }
    bool ownMessageId = false;
    for (int i = 0; extras > 0 && i < count; ++i) {
        const char* entry = entries[i];
        if (entry == nullptr || kinds[i] != KIND_EXTRA || entry[0] != '>' || entry[1] == '#' ||
            PrefixNoCase(entry + 1, kContentTypeName, kContentTypeLength))
            continue;
        if (PrefixNoCase(entry + 1, kMessageIdName, kMessageIdLength)) ownMessageId = true;
        // Like every DATA line, a head line that starts with a period has it
        // doubled, or the server would strip it from the field name.
        if (entry[1] == '.') data.Put(".");
        data.Put(entry + 1);
        data.Put("\r\n");
    }
    if (!ownMessageId) data.Put(messageId);
    if (!(flags & SEND_TRANSFER)) {
        char date[128];
        FormatDateLine(now, date, sizeof date);
        data.Put(date);
        data.Put("From: ");
        data.Put(sender);
        data.Put("\r\n");
        if (subject != nullptr) {
            data.Put("Subject: ");
            data.Put(subject);
            data.Put("\r\n");
        }
    }
}

// The body: the composed text, the message file, or the message composed on
// the way.  0 with the error text when the file or a part could not be read
// to its end.
int PutBody(DataStream& data, const char* text, const char* messageFile, const MessageSource& source,
            char* error) {
    if (text != nullptr) data.Put(text);
    if (messageFile != nullptr && !SendMessageFile(messageFile, data)) {
        // No terminator: the server drops the unfinished mail when the
        // caller closes the connection.
        SetErrorText(error, kErrorMessageFileRead);
        return 0;
    }
    // A message composed on the way: it goes out while the server takes in
    // what came before it.  A part that cannot be read leaves the mail
    // unfinished, as above; a failed send is reported by the missing reply.
    if (source) {
        char composeError[kErrorTextMax + 1] = "";
        bool composed = source([&data](const char* piece, size_t length) {
            data.Put(piece, length);
            return data.ok();
        }, composeError);
        if (!composed && data.ok()) {
            SetErrorText(error, composeError);
            return 0;
        }
    }
    return 1;
}

}  // namespace

int SmtpDialogue(const char* server, char** entries, int count, const int32_t* kinds,
                 const char* sender, const char* subject, const char* text,
                 const char* messageFile, int flags, const char* authentication, char* error,
                 PSocket& connection) {
    return SmtpDialogue(server, entries, count, kinds, sender, subject, text, messageFile, flags,
                        authentication, error, connection, MessageSource());
}

int SmtpDialogue(const char* server, char** entries, int count, const int32_t* kinds,
                 const char* sender, const char* subject, const char* text,
                 const char* messageFile, int flags, const char* authentication, char* error,
                 PSocket& connection, const MessageSource& source) {
    if (server == nullptr) server = "";
    if (sender == nullptr) sender = "";
    SmtpServerField field;
    if (ParseSmtpServer(server, &field) != 0) {
        SetErrorText(error, field.error != nullptr ? field.error : "Invalid port number");
        return 0;
    }
    char reply[kReplySize];
    reply[0] = 0;
    if (connection.connected == 0 &&
        !OpenSession(field, authentication, reply, error, connection))
        return 0;

    // The envelope: MAIL FROM, the recipients, those of the blind-copy file.
    const char* chosen = EnvelopeSender(entries, count, kinds, sender);
    char address[kReplySize];
    SmtpAddressPart(chosen, address, sizeof address);
    platform::LocalTime now = platform::GetLocalTime();
    char messageId[kReplySize + 128];
    // Non-ASCII addresses (UTF-8 mode) need SMTPUTF8; without it nothing
    // is sent for this mail.
    const bool smtpUtf8 = EntryTextMode() == TextMode::Utf8 && NeedsSmtpUtf8(chosen, entries, count, kinds);
    if (smtpUtf8 && smtpUtf8Session != &connection) {
        SetErrorText(error, kErrorNoSmtpUtf8);
        return 0;
    }
    if (!SendMailFrom(connection, address, now, messageId, sizeof messageId, reply, error, smtpUtf8)) return 0;
    HeadAddresses heads;
    if (!SendRecipients(connection, entries, count, kinds, heads, reply, error)) return 0;
    if (flags & SEND_BCC_FILE) {
        const char* list = OptionArgument(entries, count, kinds, kBccEntry);
        if (list != nullptr && !SendBlindCopies(connection, list, reply, error)) return 0;
    }

    SendText(connection, "DATA\r\n");
    if (ExpectReply(connection, reply, 354) != 0 && std::strncmp(reply, "250", 3) != 0) {
        SetError3(error, reply, " data");
        return 0;
    }
    bool dataGo = std::strncmp(reply, "354", 3) == 0;

    platform::File copy;
    if (flags & SEND_SAVE) {
        if (const char* folder = OptionArgument(entries, count, kinds, kSaveEntry))
            copy.reset(OpenSaveCopy(folder, now));
    }
    DataStream data(connection, copy.get());
    PutHeadLines(data, heads, entries, count, kinds, messageId, now, sender, subject, flags);
    if (!PutBody(data, text, messageFile, source, error)) return 0;
    // The terminator leaves with the end of the message.
    if (dataGo) data.FinishWith("\r\n.\r\n");
    else data.Finish();

    if (!dataGo && ExpectReply(connection, reply, 250) != 0 && std::strncmp(reply, "354", 3) != 0) {
        SendText(connection, "QUIT\r\n");
        SetErrorText(error, reply);
        return 0;
    }
    if (!dataGo) connection.WriteString("\r\n.\r\n", 5);
    if (ExpectReply(connection, reply, 250) != 0) {
        SetErrorText(error, reply);
        return 0;
    }
    return 1;
}

}  // namespace pelko
