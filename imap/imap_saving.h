// SAVE, SAVEALL and SAVENEW: messages fetched with BODY.PEEK[] and streamed
// to files of the save folder, block by block as the literal arrives.  A
// message is written under a temporary name and takes its final name (the
// save names of POP3: time-stamped, or from the message's identity under
// the '>' and '<' marks) only once the whole literal has come and matched
// the size the server announced; anything less is removed.
#ifndef PELKO_IMAP_IMAP_SAVING_H
#define PELKO_IMAP_IMAP_SAVING_H

#include "imap/imap_request.h"
#include "imap/imap_session.h"

namespace pelko::imap {

// Messages per UID FETCH: enough to keep the connection busy, few enough
// that a batch's responses stay far inside the response-count bound.
constexpr size_t kFetchBatch = 250;

// The full path of each saved file goes to the slots (the first 256; a
// note in the text gives the count when more were saved).
int RunSaving(Session& session, const Command& command);

}  // namespace pelko::imap

#endif
