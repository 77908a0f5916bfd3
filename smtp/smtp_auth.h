// SMTP authentication (RFC 4954) with the mechanisms LOGIN, PLAIN and
// CRAM-MD5 (RFC 2195), run by the dialogue after EHLO on a new connection.
#ifndef PELKO_SMTP_SMTP_AUTH_H
#define PELKO_SMTP_SMTP_AUTH_H

#include <cstddef>

#include "pelko.h"

namespace pelko {

// Size of the CRAM-MD5 answer buffer.
constexpr size_t kCramMd5AnswerSize = 1024;

// Authenticates with `authentication` = "user:password[<TAB>mechanism]":
// split at the first ':', the rest cut at its first tab.  No mechanism or
// "login" selects LOGIN, "cram-md5" CRAM-MD5, anything else PLAIN (names in
// any letter case).  1 when the server accepted, 0 with "AUTH LOGIN error ",
// "AUTH PLAIN error " or "AUTH CRAM-MD5 error " and at most 60 characters of
// the server's reply in `error`.  The password never appears in error texts.
int SmtpAuthenticate(PSocket& connection, const char* authentication, char* error);

// The CRAM-MD5 answer line (without CR LF) to a Base64 `challenge`: Base64 of
// the user name, a blank and the HMAC-MD5 of the decoded challenge keyed with
// the password, in lower-case hex.  Empty when the challenge is 512
// characters or longer or the user name longer than 511.  `out` holds at
// least kCramMd5AnswerSize bytes.
void CramMd5Response(const char* challenge, const char* user, const char* password, char* out);

}  // namespace pelko

#endif
