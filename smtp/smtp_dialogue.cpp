// The SMTP dialogue of one send request (RFC 5321): greeting, envelope, head
// lines, message and terminator over a PSocket, with an optional saved copy.
#include "smtp/smtp_dialogue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "core/mapped_file.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/file.h"
#include "smtp/smtp_auth.h"
#include "smtp/smtp_tls.h"

namespace pelko {

namespace {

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

// Error text made of up to three pieces, cut to 79 characters.
void SetError3(char* error, const char* a, const char* b, const char* c = "") {
    std::string text(a);
    text += b;
    text += c;
    SetSmtpError(error, text.c_str());
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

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

private:
    void Flush() {
        Write(buffer_.GetBuffer(), static_cast<size_t>(buffer_.GetLength()));
        buffer_.Clear();
    }
    void Write(const char* data, size_t length) {
        if (copy_ != platform::kInvalidFile && length > 0) platform::WriteFile(copy_, data, length);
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
        if (entries[i] != nullptr && kinds[i] == KIND_EXTRA && StartsWithNoCase(entries[i], prefix))
            return entries[i] + std::strlen(prefix);
    return nullptr;
}

// HELO, or EHLO when `extended`; 0 with the error text when the server
// refuses it.  `startTls` tells whether the EHLO reply offered STARTTLS.
int SayHello(PSocket& connection, char* helo, bool extended, char* reply, char* error, bool* startTls) {
    const char* tilde = std::strchr(helo, '~');
    PCStr command;
    Append(command, "HELO ");
    Append(command, tilde ? tilde + 1 : helo);
    Append(command, "\r\n");
    if (extended) std::memcpy(command.GetBuffer(), "EHLO", 4);
    SendText(connection, command);
    if (ExpectReply(connection, reply, 250) != 0) {
        if (std::strncmp(reply, "501", 3) != 0) {
            SetError3(error, reply, "helo ", helo);
            return 0;
        }
        std::snprintf(helo, 512, "%s", kFallbackHelo);
        SendText(connection, "HELO PELKO.DLL\r\n");
        ExpectReply(connection, reply, 250);
    }
    // The lines of a multi-line reply are skipped up to its last one; every
    // read is bounded by the time-out and a silent peer gives "time out".  A
    // peer that never ends its reply is refused after kMaxReplyLines lines.
    *startTls = IsStartTlsCapability(reply);
    for (int lines = 0; std::strlen(reply) >= 4 && reply[3] == '-'; ++lines) {
        if (lines == kMaxReplyLines) {
            SetError3(error, reply, "helo ", helo);
            return 0;
        }
        ExpectReply(connection, reply, 250);
        *startTls = *startTls || IsStartTlsCapability(reply);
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
        SetSmtpError(error, text);
        return 0;
    }
    if (field.tls == net::TlsMode::Implicit && !SmtpImplicitTls(connection, field.host, error)) return 0;
    if (ExpectReply(connection, reply, 220) != 0) {
        SetSmtpError(error, reply);
        return 0;
    }
    char helo[512];
    std::snprintf(helo, sizeof helo, "%s", field.helo);
    if (helo[0] == 0 && connection.GetMyDomainName(helo, 128) == 0)
        std::snprintf(helo, sizeof helo, "%s", kFallbackHelo);
    const bool startTls = field.tls == net::TlsMode::StartTls;
    bool offered = false;
    if (!SayHello(connection, helo, authentication != nullptr || startTls, reply, error, &offered)) return 0;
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
        SetSmtpError(error, "bcc file not found");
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

void SetSmtpError(char* error, const char* text) {
    if (error == nullptr) return;
    size_t n = std::strlen(text);
    if (n > kErrorTextMax) n = kErrorTextMax;
    std::memmove(error, text, n);
    error[n] = 0;
}

int ParseSmtpServer(const char* server, SmtpServerField* out) {
    char copy[512];
    size_t length = std::strlen(server);
    size_t keep = length <= 511 ? length : 510;
    std::memcpy(copy, server, keep);
    copy[keep] = 0;
    out->helo[0] = 0;
    out->tls = net::CutTlsModeField(copy);
    out->port = out->tls == net::TlsMode::Implicit ? kDefaultSmtpTlsPort
                : out->tls == net::TlsMode::StartTls ? kDefaultSmtpStartTlsPort
                                                     : kDefaultSmtpPort;
    out->timeout = kDefaultSmtpTimeout;
    char* rest = copy;
    if (char* slash = FindChar(copy, '/')) {
        *slash = 0;
        std::snprintf(out->helo, sizeof out->helo, "%s", copy);
        rest = slash + 1;
    }
    char* separator = std::strchr(rest, '\t');
    if (separator == nullptr) separator = std::strchr(rest, ':');
    if (separator != nullptr) {
        *separator = 0;
        char* portText = separator + 1;
        char* second = std::strchr(portText, '\t');
        if (second == nullptr) second = std::strchr(portText, ':');
        if (second != nullptr) {
            *second = 0;
            out->timeout = std::atoi(second + 1);
        }
        long port = std::strtol(portText, nullptr, 10);
        if (port < 1 || port > 65535) return 1;
        out->port = static_cast<int>(port);
    }
    std::snprintf(out->host, sizeof out->host, "%s", rest);
    return 0;
}

int ExpectReply(PSocket& connection, char* reply, int code) {
    reply[0] = 0;
    connection.ReadString(reply, kReadMax);
    reply[kReplySize - 1] = 0;
    if (std::strlen(reply) > kErrorTextMax) reply[kErrorTextMax] = 0;
    if (reply[0] != 0 && (std::strtol(reply, nullptr, 10) == code || std::strncmp(reply, "220", 3) == 0))
        return 0;
    if (reply[0] == 0) std::snprintf(reply, kReplySize, "time out");
    return 1;
}

void FormatDateLine(const platform::LocalTime& now, char* out, size_t size) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    long offset = now.gmtOffset;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    // The zone keeps its minutes (+0530, -0330): a zone that is not a whole
    // number of hours away from UTC would otherwise get a wrong offset.
    long hours = offset / 3600, minutes = (offset % 3600) / 60;
    std::snprintf(out, size, "Date: %s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld\r\n",
                  kDays[(now.weekday % 7 + 7) % 7], now.day, kMonths[(now.month + 11) % 12],
                  now.year, now.hour, now.minute, now.second, sign, hours % 100, minutes);
}

void MakeDateLine(char* out) { FormatDateLine(platform::GetLocalTime(), out, 128); }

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

void FormatMessageId(const char* addressPart, const platform::LocalTime& now, char* line,
                     size_t lineSize, char* idText, size_t size) {
    const char* start = addressPart;
    if (const char* open = std::strchr(addressPart, '<')) start = open + 1;
    std::snprintf(idText, size, "%s", start);
    if (char* close = std::strchr(idText, '>')) *close = 0;
    if (char* at = std::strchr(idText, '@')) *at = '-';
    std::snprintf(line, lineSize, "Message-ID: <%d%02d%02d.%02d%02d%02d%04d.mirol@%s>\r\n", now.year,
                  now.month, now.day, now.hour, now.minute, now.second, now.millisecond, idText);
}

void SaveCopyName(const char* folder, const platform::LocalTime& now, int number, char* out,
                  size_t size) {
    const char* separator = SeparatorAfter(folder);
    std::snprintf(out, size, number < 100 ? "%s%s%d%02d%02d-%02d%02d%02d.txt" : "%s%s%d%02d%02d-%02d%02d%03d.txt",
                  folder, separator, now.year, now.month, now.day, now.hour, now.minute, number);
}

int SmtpDialogue(const char* server, char** entries, int count, const int32_t* kinds,
                 const char* sender, const char* subject, const char* text,
                 const char* messageFile, int flags, const char* authentication, char* error,
                 PSocket& connection) {
    if (server == nullptr) server = "";
    if (sender == nullptr) sender = "";
    SmtpServerField field;
    if (ParseSmtpServer(server, &field) != 0) {
        SetSmtpError(error, "Invalid port number");
        return 0;
    }
    char reply[kReplySize];
    reply[0] = 0;
    if (connection.connected == 0 &&
        !OpenSession(field, authentication, reply, error, connection))
        return 0;

    // Envelope sender: the sender, or the first ">return-path:" extra line,
    // which is then not written as a head line.
    const char* chosen = sender;
    for (int i = 0; i < count; ++i) {
        char* entry = entries[i];
        if (entry == nullptr || kinds[i] != KIND_EXTRA || entry[0] != '>' ||
            strncasecmp(entry + 1, "return-path:", 12) != 0)
            continue;
        chosen = entry + 13;
        if (*chosen == ' ') ++chosen;
        entry[0] = 0;
        break;
    }
    char address[kReplySize];
    SmtpAddressPart(chosen, address, sizeof address);
    PCStr command;
    Append(command, "MAIL FROM: ");
    Append(command, address);
    Append(command, "\r\n");
    SendText(connection, command);
    platform::LocalTime now = platform::GetLocalTime();
    char messageId[kReplySize + 128];
    char idText[kReplySize];
    FormatMessageId(address, now, messageId, sizeof messageId, idText, sizeof idText);
    if (ExpectReply(connection, reply, 250) != 0) {
        SetError3(error, reply, " from ", idText);
        return 0;
    }

    PCStr toList, ccList, replyTo;
    int extras = 0;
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
            Append(toList, ",\r\n  ");
            Append(toList, entry);
        } else if (kind == KIND_CC) {
            Append(ccList, ",\r\n  ");
            Append(ccList, entry);
        }
        if (kind == KIND_TO_SHOWN) continue;
        SmtpAddressPart(entry, address, sizeof address);
        if (!SendRecipient(connection, address, address, reply, error)) return 0;
    }
    if (flags & SEND_BCC_FILE) {
        const char* list = OptionArgument(entries, count, kinds, ">#bcc ");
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
        if (const char* folder = OptionArgument(entries, count, kinds, ">#save "))
            copy.reset(OpenSaveCopy(folder, now));
    }
    DataStream data(connection, copy.get());
    if (toList.GetLength() > 5) {
        data.Put("To: ");
        data.Put(toList.GetBuffer() + 5);
        data.Put("\r\n");
    }
    if (ccList.GetLength() > 5) {
        data.Put("Cc: ");
        data.Put(ccList.GetBuffer() + 5);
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
            strncasecmp(entry + 1, "content-type", 12) == 0)
            continue;
        if (strncasecmp(entry + 1, "message-id", 10) == 0) ownMessageId = true;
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
    if (text != nullptr) data.Put(text);
    if (messageFile != nullptr && !SendMessageFile(messageFile, data)) {
        // No terminator: the server drops the unfinished mail when the
        // caller closes the connection.
        SetSmtpError(error, kErrorMessageFileRead);
        return 0;
    }
    data.Finish();

    if (!dataGo && ExpectReply(connection, reply, 250) != 0 && std::strncmp(reply, "354", 3) != 0) {
        SendText(connection, "QUIT\r\n");
        SetSmtpError(error, reply);
        return 0;
    }
    connection.WriteString("\r\n.\r\n", 5);
    if (ExpectReply(connection, reply, 250) != 0) {
        SetSmtpError(error, reply);
        return 0;
    }
    return 1;
}

}  // namespace pelko
