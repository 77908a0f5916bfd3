// The send request: checks the seven text fields of one mail, turns the
// recipient field into typed entries, extra head lines and options, carries
// the options out, has the message composed (or a prepared message file
// rewritten), writes the send log, and runs the SMTP dialogue.  PSendMail and
// the batch senders call SendRequest once per mail.
#ifndef PELKO_SMTP_SEND_REQUEST_H
#define PELKO_SMTP_SEND_REQUEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "pelko.h"
#include "smtp/smtp_dialogue.h"

namespace pelko {

// Limits of the fields.
constexpr size_t kToFieldMax = 65536;
constexpr size_t kFromFieldMax = 1024;
// The from field with an XOAUTH2 or OAUTHBEARER token (its sender part
// still within kFromFieldMax).
constexpr size_t kBearerFromFieldMax = 16384;
constexpr size_t kSubjectFieldMax = 65536;
constexpr size_t kLogNameMax = 511;        // a longer ">#log " name is refused
constexpr size_t kSummaryLogMax = 2048;    // recipient summary in the begin entry

// Error texts of the request.
extern const char kErrorLogNameTooLong[];  // "log file name too long"

// The recipient field split into entries: tab-separated tokens; "cc", "bcc"
// and "reply-to" switch the current kind; ">to:", ">cc:", ">bcc:" prefix one
// address; other '>' tokens are options and extra head lines (kind 5); a
// token beginning with '@' is shown in To only (kind 6).
struct RecipientList {
    std::vector<std::string> texts;
    std::vector<int32_t> kinds;
    // The text after ">content-type" of the last such token without
    // "multipart", when there was one.
    bool hasContentType = false;
    std::string contentType;
};

// 1 with the entries in `out`, or 0 with the error text ("TO field invalid
// ...", "TO field tab over", ...) in `error`.
int ScanRecipientField(const char* to, RecipientList& out, char* error);

// Sends one mail over `connection`, connecting first when it is not open.
// 1 when the server accepted the mail; 0 with the text in `error` (a null
// error buffer gives 0 at once).  `reachedDialogue`, when given, tells
// whether the mail got as far as the SMTP dialogue: false when the checks of
// its fields refused it, before anything was sent, so that the connection
// is as it was.
int SendRequest(const char* server, const char* to, const char* from, const char* subject,
                const char* body, const char* files, char* error, PSocket& connection,
                bool* reachedDialogue = nullptr);
// The same on a connection whose capability record the caller keeps with
// it (batch sending: one record per connection, see SmtpDialogue).
int SendRequest(const char* server, const char* to, const char* from, const char* subject,
                const char* body, const char* files, char* error, PSocket& connection,
                SmtpCapabilities& capabilities, bool* reachedDialogue = nullptr);

}  // namespace pelko

#endif
