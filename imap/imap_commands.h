// The commands of PIMAP after the login: LIST, STATUS, SEARCH, HEADERS,
// DELE, MOVE and FLAG here; SAVE, SAVEALL and SAVENEW in imap_saving.h.
// Each returns the result strings it placed (at most 256); a command whose
// outcome is a count (DELE, MOVE) returns 0 with the count as its text.
#ifndef PELKO_IMAP_IMAP_COMMANDS_H
#define PELKO_IMAP_IMAP_COMMANDS_H

#include <string>
#include <vector>

#include "imap/imap_request.h"
#include "imap/imap_session.h"

namespace pelko::imap {

int RunCommand(Session& session, const Command& command);

// UID SEARCH in the open mailbox: the UIDs in ascending order; false when
// the search failed (the error text says why).
bool SearchUids(Session& session, const std::string& criteria, std::vector<long long>& uids);

// A UID set for `uids` (ascending): runs joined, "1:4,7,9:12".
std::string CompressUids(const std::vector<long long>& uids, size_t from, size_t count);

// The UID of a FETCH response's data ("UID 42" inside its list), or -1.
long long FetchUid(const std::vector<Value>& data);
// The value after `name` in a FETCH response's data list, or null.
const Value* FetchItem(const std::vector<Value>& data, const char* name);

}  // namespace pelko::imap

#endif
