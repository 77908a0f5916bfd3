// SMTP AUTH (RFC 4954): the SMTP adapter of the SASL layer (sasl/), run by
// the dialogue after EHLO on a new connection.  LOGIN, PLAIN and CRAM-MD5
// keep their exchanges; XOAUTH2 and OAUTHBEARER log in with an OAuth 2.0
// access token in the password's place.
#ifndef PELKO_SMTP_SMTP_AUTH_H
#define PELKO_SMTP_SMTP_AUTH_H

#include <cstddef>

#include "core/failure.h"
#include "pelko.h"
#include "smtp/smtp_capabilities.h"

namespace pelko {

// Longest AUTH command line (without CR LF) that carries an initial
// response: servers cut longer lines (Postfix at 2048 characters), so a
// longer response goes after the server's empty "334" instead.
constexpr size_t kSmtpAuthLineMax = 2000;

// Authenticates with `authentication` = "user:password[<TAB>mechanism]":
// split at the first ':', the rest cut at its first tab.  No mechanism or
// "login" selects LOGIN, "cram-md5" CRAM-MD5, "xoauth2" and "oauthbearer"
// those (the password is then the token), anything else PLAIN (names in any
// letter case).  kNoFailure when the server accepted, else LoginRefused (the
// reply code as the detail; 0 for a mechanism not offered) or the reply's
// transport failure, with "AUTH LOGIN error ",
// "AUTH PLAIN error ", "AUTH CRAM-MD5 error ", "AUTH XOAUTH2 error " or
// "AUTH OAUTHBEARER error " and at most 60 characters of the server's reply
// in `error`; for the bearer mechanisms the status of the server's error
// challenge follows in brackets ("... (invalid_token)"), and a server whose
// EHLO reply names AUTH mechanisms but not this one is refused before
// anything is sent.  The password or token never appears in error texts.
Failure SmtpAuthenticate(PSocket& connection, const char* authentication,
                         const SmtpCapabilities& capabilities, char* error);

}  // namespace pelko

#endif
