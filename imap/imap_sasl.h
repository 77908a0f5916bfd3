// AUTHENTICATE: the log-in with a SASL mechanism named in the user field
// ("name\tplain", "\tlogin", "\txoauth2", "\toauthbearer", "\tcram-md5"),
// through the protocol-agnostic steps of sasl/sasl_client.h.  The initial
// response goes on the command line when the server offers SASL-IR (RFC
// 4959), else after the server's first "+"; every challenge is answered on
// a line of its own.
#ifndef PELKO_IMAP_IMAP_SASL_H
#define PELKO_IMAP_IMAP_SASL_H

#include <string>

#include "imap/imap_session.h"
#include "sasl/sasl_mechanism.h"

namespace pelko::imap {

// Logs in with `mechanism`; false with the error text set (the mechanism
// not among the server's AUTH= capabilities, or refused).
bool Authenticate(Session& session, sasl::Mechanism mechanism, const std::string& user, const char* secret);

}  // namespace pelko::imap

#endif
