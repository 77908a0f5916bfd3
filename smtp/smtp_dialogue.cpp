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
#include <vector>

#include "codec/charset.h"
#include "codec/text_mode.h"
#include "core/ascii.h"
#include "core/mapped_file.h"
#include "core/path_text.h"
#include "core/text.h"
#include "net/dialogue_trace.h"
#include "net/reply_deadline.h"
#include "net/socket_state.h"
#include "net/transport_failure.h"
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
            if (connection_.WriteString(data + at, static_cast<int>(n)) != net::kTransportOk) ok_ = false;
        }
    }

    PSocket& connection_;
    platform::FileHandle copy_;
    PCStr buffer_;
    bool ok_ = true;
};

// The text of the first entry of kind 5 that begins with `prefix` (any
// letter case), after the prefix; null when there is none.
const char* OptionArgument(const OutgoingMail& mail, const char* prefix) {
    for (int i = 0; i < mail.count; ++i)
        if (mail.entries[i] != nullptr && mail.kinds[i] == KIND_EXTRA && StartsNoCase(mail.entries[i], prefix))
            return mail.entries[i] + std::strlen(prefix);
    return nullptr;
}

// HELO, or EHLO when `extended` (HELO again when the server does not know
// EHLO: 500 or 502, in the UTF-8 mode); the failure, with the error text,
// when the server refuses it.  The lines of an accepted EHLO reply fill
// `capabilities`.
Failure SayHello(PSocket& connection, char* helo, bool extended, char* reply, char* error,
                 SmtpCapabilities& capabilities) {
    capabilities.Clear();
    const char* tilde = std::strchr(helo, '~');
    PCStr command;
    Append(command, "HELO ");
    Append(command, tilde ? tilde + 1 : helo);
    Append(command, "\r\n");
    if (extended) std::memcpy(command.GetBuffer(), "EHLO", 4);
    SendText(connection, command);
    // The greeting reply as a whole, all its lines, comes within the time-out.
    std::optional<net::ReplyDeadline> deadline(std::in_place, connection);
    char whole[kReplySize];
    bool fellBack = false;
    Failure refused = ExpectReply(connection, reply, 250, &*deadline, whole);
    if (!refused.ok() && extended && EntryTextMode() == TextMode::Utf8 &&
        (std::strncmp(reply, "500", 3) == 0 || std::strncmp(reply, "502", 3) == 0)) {
        // A server that knows no EHLO: HELO, as RFC 5321 asks.
        std::memcpy(command.GetBuffer(), "HELO", 4);
        SendText(connection, command);
        deadline.emplace(connection);
        refused = ExpectReply(connection, reply, 250, &*deadline, whole);
        fellBack = true;
    }
    if (!refused.ok()) {
        if (std::strncmp(reply, "501", 3) != 0) {
            SetError3(error, reply, "helo ", helo);
            return refused;
        }
        std::snprintf(helo, 512, "%s", kFallbackHelo);
        SendText(connection, "HELO PELKO.DLL\r\n");
        deadline.emplace(connection);
        refused = ExpectReply(connection, reply, 250, &*deadline, whole);
        fellBack = true;
    }
    // The lines of a multi-line reply are skipped up to its last one; the
    // reply as a whole is bounded by the time-out (a silent or slow peer
    // gives "time out"), and a peer that sends lines at full speed without
    // end is refused after kMaxReplyLines lines.
    const bool record = extended && !fellBack;
    if (record) capabilities.ReadLine(whole);
    for (int lines = 0; std::strlen(reply) >= 4 && reply[3] == '-'; ++lines) {
        if (lines == kMaxReplyLines) {
            SetError3(error, reply, "helo ", helo);
            return {FailureKind::Protocol, 0};
        }
        refused = ExpectReply(connection, reply, 250, &*deadline, whole);
        if (record) capabilities.ReadLine(whole);
    }
    if (std::strncmp(reply, "250", 3) != 0 && std::strncmp(reply, "220", 3) != 0) {
        SetError3(error, reply, "helo ", helo);
        return refused.ok() ? RefusedBy(reply) : refused;
    }
    if (!record || std::strncmp(reply, "250", 3) != 0) capabilities.Clear();
    return kNoFailure;
}

// Opening: connect (TLS first for implicit TLS), read the greeting, HELO or
// EHLO, STARTTLS and EHLO again when asked, authenticate; the failure of
// the step that fails, its text in `error` (a connection or handshake
// failure gets its text from SetSmtpFailureText).
Failure OpenSession(const SmtpServerField& field, const char* authentication, char* reply, char* error,
                    PSocket& connection, SmtpCapabilities& capabilities) {
    int r = connection.Connect(field.host, field.port, field.timeout);
    if (r != net::kTransportOk) return {FailureKind::Connect, r};
    if (field.tls == net::TlsMode::Implicit) {
        if (Failure failure = SmtpImplicitTls(connection, field.host); !failure.ok()) return failure;
    }
    if (Failure failure = ExpectReply(connection, reply, 220); !failure.ok()) {
        SetErrorText(error, reply);
        return failure;
    }
    char helo[512];
    std::snprintf(helo, sizeof helo, "%s", field.helo);
    if (helo[0] == 0 && connection.GetMyDomainName(helo, 128) == 0)
        std::snprintf(helo, sizeof helo, "%s", kFallbackHelo);
    const bool startTls = field.tls == net::TlsMode::StartTls;
    // The UTF-8 mode always greets with EHLO, so that the server's
    // extensions (SMTPUTF8) are known.
    const bool extended = authentication != nullptr || startTls || EntryTextMode() == TextMode::Utf8;
    if (Failure failure = SayHello(connection, helo, extended, reply, error, capabilities); !failure.ok())
        return failure;
    if (startTls) {
        if (Failure failure = SmtpStartTls(connection, field.host, capabilities.startTls, reply, error);
            !failure.ok())
            return failure;
        // After STARTTLS the server forgets what it said: EHLO again, inside TLS.
        if (Failure failure = SayHello(connection, helo, true, reply, error, capabilities); !failure.ok())
            return failure;
    }
    if (authentication != nullptr) return SmtpAuthenticate(connection, authentication, capabilities, error);
    return kNoFailure;
}

// One envelope recipient: the address part that RCPT TO carries, and the
// text that a refusal names.
struct EnvelopeRecipient {
    std::string address;
    std::string shown;
};

// True when an envelope address (the sender's, or a recipient's, those of
// the blind-copy file included) holds a byte beyond ASCII: such an address
// needs the server's SMTPUTF8 (RFC 6531).
bool NeedsSmtpUtf8(const char* senderAddress, const std::vector<EnvelopeRecipient>& recipients) {
    if (!IsAsciiText(senderAddress)) return true;
    for (const EnvelopeRecipient& r : recipients)
        if (!IsAsciiText(r.address)) return true;
    return false;
}

// Recipients of the blind-copy file: one address a line, '#' lines and
// empty lines skipped.  False with the error text when the file is gone.
bool ReadBlindCopies(const char* fileName, std::vector<EnvelopeRecipient>& out, char* error) {
    MappedFile list(fileName);
    if (!list.IsOpen()) {
        // Checked by the request, then gone: the mail would miss recipients.
        SetErrorText(error, "bcc file not found");
        return false;
    }
    while (char* line = list.NextLine()) {
        if (line[0] == 0 || line[0] == '#') continue;
        std::string address = line[0] == '<' ? std::string(line) : "<" + std::string(line) + ">";
        out.push_back({std::move(address), line});
    }
    return true;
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
    return net::ReadServerField(server, kDefaults, out) ? kServerFieldRead : kServerFieldInvalid;
}

Failure ExpectReply(PSocket& connection, char* reply, int code) {
    return ExpectReply(connection, reply, code, nullptr);
}

Failure ExpectReply(PSocket& connection, char* reply, int code, net::ReplyDeadline* deadline, char* whole) {
    reply[0] = 0;
    int result = deadline != nullptr ? deadline->ReadLine(reply, kReadMax)
                                     : connection.ReadString(reply, kReadMax);
    reply[kReplySize - 1] = 0;
    if (whole != nullptr) std::memcpy(whole, reply, std::strlen(reply) + 1);
    if (std::strlen(reply) > kErrorTextMax) reply[kErrorTextMax] = 0;
    if (reply[0] != 0 && (std::strtol(reply, nullptr, 10) == code || std::strncmp(reply, "220", 3) == 0))
        return kNoFailure;
    if (reply[0] != 0) return RefusedBy(reply);
    const Failure failure = net::NoReplyFailure(result);
    std::snprintf(reply, kReplySize, "%s", NoReplyText(failure));
    return failure;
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

// The addresses that the head lines show (To, Cc, Reply-To), the number of
// extra head lines, and the envelope's recipients, gathered from the
// entries before anything is sent.
struct HeadAddresses {
    PCStr toList, ccList, replyTo;
    int extras = 0;
    std::vector<EnvelopeRecipient> recipients;
};

// Envelope sender: the sender, or the first ">return-path:" extra line;
// `overrideEntry` receives that line's index (-1 for none), which the head
// lines then leave out.
const char* EnvelopeSender(const OutgoingMail& mail, int* overrideEntry) {
    *overrideEntry = -1;
    for (int i = 0; i < mail.count; ++i) {
        const char* entry = mail.entries[i];
        if (entry == nullptr || mail.kinds[i] != KIND_EXTRA || entry[0] != '>' ||
            !PrefixNoCase(entry + 1, kReturnPathName, kReturnPathLength))
            continue;
        const char* chosen = entry + 1 + kReturnPathLength;
        if (*chosen == ' ') ++chosen;
        *overrideEntry = i;
        return chosen;
    }
    return mail.sender != nullptr ? mail.sender : "";
}

// Every recipient entry (not those shown in To only) as an envelope
// recipient, and the head lines' address lists.
void GatherAddresses(const OutgoingMail& mail, HeadAddresses& heads) {
    char address[kReplySize];
    for (int i = 0; i < mail.count; ++i) {
        const char* entry = mail.entries[i];
        if (entry == nullptr) continue;
        int kind = mail.kinds[i];
        if (kind == KIND_REPLY_TO) {
            Append(heads.replyTo, entry);
            continue;
        }
        if (kind == KIND_EXTRA) {
            ++heads.extras;
            continue;
        }
        if (kind == KIND_TO || kind == KIND_TO_SHOWN) {
            Append(heads.toList, kAddressSeparator);
            Append(heads.toList, entry);
        } else if (kind == KIND_CC) {
            Append(heads.ccList, kAddressSeparator);
            Append(heads.ccList, entry);
        }
        if (kind == KIND_TO_SHOWN) continue;
        SmtpAddressPart(entry, address, sizeof address);
        heads.recipients.push_back({address, address});
    }
}

// The head lines: To, Cc, Reply-To, the extra lines, the Message-ID (unless
// an extra line gave one), and for a composed message Date, From and
// Subject.
void MakeHeadLines(PCStr& head, HeadAddresses& heads, const OutgoingMail& mail, int overrideEntry,
                   const char* messageId, const platform::LocalTime& now) {
    PCStr& toList = heads.toList;
    PCStr& ccList = heads.ccList;
    PCStr& replyTo = heads.replyTo;
    const int extras = heads.extras;
    if (toList.GetLength() > static_cast<int>(kAddressSeparatorLength)) {
        Append(head, "To: ");
        Append(head, toList.GetBuffer() + kAddressSeparatorLength);
        Append(head, "\r\n");
    }
    if (ccList.GetLength() > static_cast<int>(kAddressSeparatorLength)) {
        Append(head, "Cc: ");
        Append(head, ccList.GetBuffer() + kAddressSeparatorLength);
        Append(head, "\r\n");
    }
    if (replyTo.GetLength() > 0) {
        Append(head, "Reply-To: ");
        Append(head, replyTo.GetBuffer());
        Append(head, "\r\n");
    }
    bool ownMessageId = false;
    for (int i = 0; extras > 0 && i < mail.count; ++i) {
        const char* entry = mail.entries[i];
        if (entry == nullptr || i == overrideEntry || mail.kinds[i] != KIND_EXTRA || entry[0] != '>' ||
            entry[1] == '#' ||
            PrefixNoCase(entry + 1, kContentTypeName, kContentTypeLength))
            continue;
        if (PrefixNoCase(entry + 1, kMessageIdName, kMessageIdLength)) ownMessageId = true;
        // Like every DATA line, a head line that starts with a period has it
        // doubled, or the server would strip it from the field name.
        if (entry[1] == '.') Append(head, ".");
        Append(head, entry + 1);
        Append(head, "\r\n");
    }
    if (!ownMessageId) Append(head, messageId);
    if (!(mail.flags & SEND_TRANSFER)) {
        char date[128];
        FormatDateLine(now, date, sizeof date);
        Append(head, date);
        Append(head, "From: ");
        Append(head, mail.sender != nullptr ? mail.sender : "");
        Append(head, "\r\n");
        if (mail.subject != nullptr) {
            Append(head, "Subject: ");
            Append(head, mail.subject);
            Append(head, "\r\n");
        }
    }
}

// The body: the composed text, the message file, or the message composed on
// the way.  False with the error text when the file or a part could not be
// read to its end.
bool PutBody(DataStream& data, const OutgoingMail& mail, char* error) {
    const MessageSource& source = mail.source;
    if (mail.text != nullptr) data.Put(mail.text);
    if (mail.messageFile != nullptr && !SendMessageFile(mail.messageFile, data)) {
        // No terminator: the server drops the unfinished mail when the
        // caller closes the connection.
        SetErrorText(error, kErrorMessageFileRead);
        return false;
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
            return false;
        }
    }
    return true;
}

// Commands of the envelope that leave in one write with PIPELINING: a
// group of them is written, then its replies are read, so that the
// replies of a long envelope never pile up unread at either end.
constexpr size_t kPipelineGroup = 100;

// The envelope commands and their replies.  Without PIPELINING each command
// waits for its reply; with it, MAIL FROM, the RCPT TOs and DATA leave in
// one write (groups of kPipelineGroup for a longer envelope) and the
// replies are read in their order.  Either way the first refusal is
// reported with the texts of the one-by-one dialogue, and nothing follows
// it.  kNoFailure when DATA was answered (with 354, or a 250 that is let
// through; `reply` then holds that reply).
Failure RunEnvelope(PSocket& connection, const std::string& mailFrom, const char* idText,
                const std::vector<EnvelopeRecipient>& recipients, bool pipelining, char* reply,
                char* error) {
    // Command i: 0 is MAIL FROM, 1..n the recipients, n + 1 DATA.
    const size_t total = recipients.size() + 2;
    auto command = [&](size_t i) {
        if (i == 0) return "MAIL FROM: " + mailFrom + "\r\n";
        if (i == total - 1) return std::string("DATA\r\n");
        return "RCPT TO: " + recipients[i - 1].address + "\r\n";
    };
    // A refusal ends the envelope; the caller closes the connection.  After
    // a pipelined refusal the server may still take DATA: the connection
    // is then closed here, so that no byte of the mail can follow.
    auto refuse = [&](const Failure& failure, const char* b, const char* c) {
        SetError3(error, reply, b, c);
        if (pipelining) connection.Close();
        return failure;
    };
    const size_t group = pipelining ? kPipelineGroup : 1;
    for (size_t first = 0; first < total; first += group) {
        const size_t end = first + group < total ? first + group : total;
        std::string batch;
        for (size_t i = first; i < end; ++i) batch += command(i);
        connection.WriteString(batch.data(), static_cast<int>(batch.size()));
        for (size_t i = first; i < end; ++i) {
            if (i == 0) {
                if (Failure failure = ExpectReply(connection, reply, 250); !failure.ok())
                    return refuse(failure, " from ", idText);
            } else if (i < total - 1) {
                if (Failure failure = ExpectReply(connection, reply, 250); !failure.ok())
                    return refuse(failure, " to ", recipients[i - 1].shown.c_str());
            } else if (Failure failure = ExpectReply(connection, reply, 354);
                       !failure.ok() && std::strncmp(reply, "250", 3) != 0) {
                SetError3(error, reply, " data");
                return failure;
            }
        }
    }
    return kNoFailure;
}

// The size of the mail as SIZE counts it (RFC 1870): the head lines, the
// text, the message file and what the source will at least add.
int64_t MailSize(PCStr& head, const OutgoingMail& mail) {
    int64_t size = head.GetLength() + (mail.text != nullptr ? static_cast<int64_t>(std::strlen(mail.text)) : 0) +
                   mail.sourceSizeAtLeast;
    if (mail.messageFile != nullptr) {
        platform::File file(platform::OpenFile(mail.messageFile, platform::kAccessRead,
                                               platform::Disposition::OpenExisting, 0));
        const int64_t fileSize = file.valid() ? platform::FileSize(file.get()) : 0;
        if (fileSize > 0) size += fileSize;
    }
    return size;
}

}  // namespace

bool SmtpDialogue(const char* server, const OutgoingMail& mail, char* error, PSocket& connection,
                  SmtpCapabilities& capabilities) {
    return SendThroughDialogue(server, mail, error, connection, capabilities).ok();
}

Failure SendThroughDialogue(const char* server, const OutgoingMail& mail, char* error, PSocket& connection,
                            SmtpCapabilities& capabilities) {
    net::ProtocolDialogue told(connection);
    if (server == nullptr) server = "";
    SmtpServerField field;
    if (ParseSmtpServer(server, &field) != kServerFieldRead) {
        SetErrorText(error, field.error != nullptr ? field.error : "Invalid port number");
        return {FailureKind::Argument, 0};
    }
    char reply[kReplySize];
    reply[0] = 0;
    if (connection.connected == 0) {
        Failure opened = OpenSession(field, mail.authentication, reply, error, connection, capabilities);
        if (!opened.ok()) {
            SetSmtpFailureText(opened, connection, error);
            return opened;
        }
    }

    // The envelope: MAIL FROM, the recipients, those of the blind-copy file.
    int overrideEntry;
    const char* chosen = EnvelopeSender(mail, &overrideEntry);
    char address[kReplySize];
    SmtpAddressPart(chosen, address, sizeof address);
    platform::LocalTime now = platform::GetLocalTime();
    char messageId[kReplySize + 128];
    char idText[kReplySize];
    FormatMessageId(address, now, messageId, sizeof messageId, idText, sizeof idText);
    HeadAddresses heads;
    GatherAddresses(mail, heads);
    if (mail.flags & SEND_BCC_FILE) {
        const char* list = OptionArgument(mail, kBccEntry);
        if (list != nullptr && !ReadBlindCopies(list, heads.recipients, error)) return {FailureKind::Local, 0};
    }
    // Non-ASCII addresses (UTF-8 mode) need SMTPUTF8; without it nothing
    // is sent for this mail.
    const bool smtpUtf8 = EntryTextMode() == TextMode::Utf8 && NeedsSmtpUtf8(address, heads.recipients);
    if (smtpUtf8 && !capabilities.smtpUtf8) {
        SetErrorText(error, kErrorNoSmtpUtf8);
        return {FailureKind::Refused, 0};
    }
    PCStr head;
    MakeHeadLines(head, heads, mail, overrideEntry, messageId, now);

    // SIZE: a mail that the server's limit refuses is not sent at all; the
    // size goes on MAIL FROM otherwise (a bracketed address only: the
    // parameter must follow the path).
    std::string mailFrom = address;
    if (smtpUtf8) mailFrom += " SMTPUTF8";
    if (capabilities.size) {
        const int64_t size = MailSize(head, mail);
        if (capabilities.sizeLimit > 0 && size > capabilities.sizeLimit) {
            char why[128];
            std::snprintf(why, sizeof why, "message too large for the server: %lld bytes, limit %lld",
                          static_cast<long long>(size), static_cast<long long>(capabilities.sizeLimit));
            SetErrorText(error, why);
            return {FailureKind::Refused, 0};
        }
        if (address[0] == '<') mailFrom += " SIZE=" + std::to_string(size);
    }
    if (Failure failure = RunEnvelope(connection, mailFrom, idText, heads.recipients, capabilities.pipelining,
                                      reply, error);
        !failure.ok())
        return failure;
    bool dataGo = std::strncmp(reply, "354", 3) == 0;
    // Whatever the answer to DATA, what follows is the mail: the trace
    // counts it up to the server's reply.
    net::MessageFollows();

    platform::File copy;
    if (mail.flags & SEND_SAVE) {
        if (const char* folder = OptionArgument(mail, kSaveEntry)) copy.reset(OpenSaveCopy(folder, now));
    }
    DataStream data(connection, copy.get());
    data.Put(head.GetBuffer(), static_cast<size_t>(head.GetLength()));
    if (!PutBody(data, mail, error)) return {FailureKind::Local, 0};
    // The terminator leaves with the end of the message.
    if (dataGo) data.FinishWith("\r\n.\r\n");
    else data.Finish();

    if (!dataGo) {
        if (Failure failure = ExpectReply(connection, reply, 250);
            !failure.ok() && std::strncmp(reply, "354", 3) != 0) {
            SendText(connection, "QUIT\r\n");
            SetErrorText(error, reply);
            return failure;
        }
        if (std::strncmp(reply, "354", 3) == 0) net::MessageFollows();
        connection.WriteString("\r\n.\r\n", 5);
    }
    if (Failure failure = ExpectReply(connection, reply, 250); !failure.ok()) {
        SetErrorText(error, reply);
        return failure;
    }
    return kNoFailure;
}

}  // namespace pelko
