// The commands that change the local disk or the mailbox: SAVE, SAVD,
// SAVEALL and SAVEALLD fetch messages with RETR into files of their own;
// DELE deletes by number, DELU by unique identifier.
#ifndef PELKO_POP3_POP3_RETRIEVAL_H
#define PELKO_POP3_POP3_RETRIEVAL_H

#include "pop3/pop3_request.h"
#include "pop3/pop3_session.h"

namespace pelko::pop3 {

enum FetchResult {
    kFetchFailed = 0,   // failed or cancelled; the error text says why
    kFetchSaved = 1,    // saved, or already present under the '>' mark
    kFetchPresent = 2,  // already present under the '<' mark
};

// Fetches message `number` (sequence `sequence` within the command) into a
// file of the session's folder; the file's name goes to `name` (kNameSize
// bytes) for kFetchSaved and kFetchPresent.
int FetchMessage(Session& session, long long number, int sequence, char* name);

// Deletes messages first..last, one DELE each; returns the number that the
// server confirmed.  Nothing is sent when first < 1 or last < first.
int DeleteRange(Session& session, long long first, long long last);

// SAVE n-m (deleteAfter false) and SAVD n-m (true).  Returns the slots filled.
int RunSave(Session& session, MessageRange range, bool deleteAfter);
// SAVEALL and SAVEALLD.  Returns the slots used, null slots included.
int RunSaveAll(Session& session, bool deleteAfter);
// DELE n-m: the error text reports the count deleted; returns 0.
int RunDele(Session& session, MessageRange range);
// DELU id,id,...: the error text reports the count deleted; returns 0.
int RunDelu(Session& session, const char* identifiers);

}  // namespace pelko::pop3

#endif
