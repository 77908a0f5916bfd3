// The SMTP dialogue: one prepared send request carried through a server over
// a PSocket.  It parses the server field, connects and greets when the
// connection is not open yet, authenticates, gives the envelope, writes the
// head lines only it knows (To, Cc, Reply-To, extra lines, Message-ID, Date,
// From, Subject), then the composed text or message file and the terminator,
// and may keep a copy of what it sent.  It never sends QUIT after a success:
// batch callers keep the connection for the next mail.
#ifndef PELKO_SMTP_SMTP_DIALOGUE_H
#define PELKO_SMTP_SMTP_DIALOGUE_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/error_text.h"
#include "pelko.h"
#include "net/server_field.h"
#include "net/tls_session.h"
#include "platform/clock.h"
#include "smtp/date_message_id.h"
#include "smtp/smtp_capabilities.h"
#include "smtp/smtp_failure_text.h"

namespace pelko {

namespace net {
class ReplyDeadline;
}

// Kinds of the entries the request driver makes from the recipient field.
enum SendKind : int32_t {
    KIND_TO = 1,        // To line and envelope recipient
    KIND_CC = 2,        // Cc line and envelope recipient
    KIND_BCC = 3,       // envelope recipient only
    KIND_REPLY_TO = 4,  // Reply-To line
    KIND_EXTRA = 5,     // option (">#word") or extra head line (">Name: value")
    KIND_TO_SHOWN = 6,  // To line only, no envelope recipient
};

// Flags of a request, combined by OR.
enum SendFlags : int {
    SEND_BCC_FILE = 2,  // also send to every address of a ">#bcc " file
    SEND_TRANSFER = 4,  // the message file is a prepared message (">#xfr ")
    SEND_SAVE = 16,     // keep a copy in the ">#save " folder
};

constexpr int kMaxSendEntries = 4096;
constexpr int kReplySize = 4096;       // reply buffers; lines are read with 4095
constexpr size_t kErrorTextMax = PELKO_ERROR_SIZE - 1;  // error texts are cut to this many characters
constexpr int kDefaultSmtpPort = 25;
constexpr int kDefaultSmtpStartTlsPort = 587;  // submission
constexpr int kDefaultSmtpTlsPort = 465;       // submission over implicit TLS
constexpr int kDefaultSmtpTimeout = 120;

// The server field (net/server_field.h): [HELO name/]host[SEP port[SEP
// time-out]][SEP starttls|tls]; the last word changes the default port to
// 587 or 465.
using SmtpServerField = net::ServerField;
// ParseSmtpServer's results (tests and fuzz targets compare the numbers).
constexpr int kServerFieldRead = 0;
constexpr int kServerFieldInvalid = 1;
// kServerFieldRead on success; kServerFieldInvalid when the port is outside 1..65535 ("Invalid port number"),
// or when the host is an IPv6 address without brackets or with bad ones
// (`error` then names it).
int ParseSmtpServer(const char* server, SmtpServerField* out);

// Reads one reply line into `reply` (kReplySize bytes), cut to kErrorTextMax
// characters.  kNoFailure when its leading number equals `code` or it
// begins with "220"; else Refused with the reply's number, or, when no line
// came, the transport's failure (TimedOut, PeerClosed) with the line
// replaced by its NoReplyText ("time out", kServerClosedText).
Failure ExpectReply(PSocket& connection, char* reply, int code);
// The same with the line bounded by what `deadline` leaves of its reply's
// time-out (null: the object's own time-out).
// `whole` (kReplySize bytes, may be null) receives the line before the cut.
Failure ExpectReply(PSocket& connection, char* reply, int code, net::ReplyDeadline* deadline,
                    char* whole = nullptr);

// The address part of a sender or recipient text: from its last '<' to the
// end, or else the text cut at its last '(' without the blanks before it.
void SmtpAddressPart(const char* text, char* out, size_t size);

// Name of the save copy for `now` in `folder`: the first of
// folder/YYYYMMDD-HHMMSS.txt, ...SS+1, ... that is not a file yet.
void SaveCopyName(const char* folder, const platform::LocalTime& now, int number, char* out,
                  size_t size);

// A message written into the DATA stream while it is being composed, after
// the text and the message file (when given).  Called once with `put`, which
// takes each piece (in DATA form) and returns false once sending failed; it
// returns false, with the text in `error`, when the message could not be
// composed, and the mail is then not finished (no terminator is sent).
using MessagePut = std::function<bool(const char* data, size_t length)>;
using MessageSource = std::function<bool(const MessagePut& put, char* error)>;

// One mail as every phase of the dialogue sees it (opening, envelope,
// DATA), built once by the caller and passed whole.  The texts belong to the
// caller and are only read: the envelope sender taken from a
// ">return-path:" entry is left out of the head lines by its index, not by
// changing the entry.
struct OutgoingMail {
    const char* const* entries = nullptr;  // entry texts (a text may be null)
    int count = 0;
    const int32_t* kinds = nullptr;        // parallel to the entries
    const char* sender = nullptr;          // encoded: the From line, the default envelope sender
    const char* subject = nullptr;         // encoded, or null
    const char* text = nullptr;            // the composed head and body, or null
    const char* messageFile = nullptr;     // a prepared message file, or null
    int flags = 0;                         // SEND_BCC_FILE, SEND_TRANSFER, SEND_SAVE
    const char* authentication = nullptr;  // "user:password[<TAB>mechanism]", or null
    MessageSource source;                  // a message composed on the way, or empty
    int64_t sourceSizeAtLeast = 0;         // bytes `source` writes at the least (SIZE counts them)
};
// The same on a connection whose capability record the caller keeps: the
// session's EHLO fills it when the dialogue opens the connection, and every
// later mail on the connection reads it (PIPELINING, SIZE).  A record that
// was never filled (a connection opened elsewhere) asks for nothing.
bool SmtpDialogue(const char* server, const OutgoingMail& mail, char* error, PSocket& connection,
                  SmtpCapabilities& capabilities);
// The same with the failure that ended the dialogue (kNoFailure when the
// server accepted the mail); `error` holds its text.
Failure SendThroughDialogue(const char* server, const OutgoingMail& mail, char* error, PSocket& connection,
                            SmtpCapabilities& capabilities);

}  // namespace pelko

#endif
