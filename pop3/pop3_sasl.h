// POP3 AUTH (RFC 5034): the POP3 adapter of the SASL layer (sasl/).  CAPA
// first: a mechanism the server's SASL line does not name is refused
// before the user name or a secret is sent.
#ifndef PELKO_POP3_POP3_SASL_H
#define PELKO_POP3_POP3_SASL_H

#include <cstddef>

#include "pop3/pop3_session.h"

namespace pelko::pop3 {

// Longest AUTH line with its initial response, CR LF included (RFC 5034);
// a longer response goes after the server's empty "+" challenge.
constexpr size_t kPop3AuthLineMax = 255;

// Logs in as `user` with its mechanism and `secret` (password or token, as
// given).  False with the text in the session's error: "POP3 AUTH NAME not
// offered by the server", or "AUTH NAME error " with the server's reply and,
// for XOAUTH2 and OAUTHBEARER, the status of its error challenge in
// brackets ("... (invalid_token)").
bool LoginSasl(Session& session, const UserField& user, const char* secret);

}  // namespace pelko::pop3

#endif
