// An IMAP request as a test sees it: the result count, the error text and
// the result strings, with the strings released (as for POP3's requests).
#ifndef PELKO_TESTS_IMAP_CALL_H
#define PELKO_TESTS_IMAP_CALL_H

#include <string>

#include "imap/imap_session.h"
#include "pop3_call.h"

namespace pelko::test {

using ImapCall = Pop3Call;

inline ImapCall CallImap(const std::string& server, const std::string& user, const std::string& password,
                         const std::string& command, const char* folder = nullptr) {
    return CallEntry(&imap::RunRequest, server, user, password, command, folder);
}

}  // namespace pelko::test

#endif
