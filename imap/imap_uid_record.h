// The ".uid" record of a save folder: for each mailbox that SAVENEW saved
// from, the mailbox's UIDVALIDITY and the highest UID saved, one line each
// ("UIDVALIDITY UID NAME", the name in the engine's text).  A second SAVENEW
// takes only messages above that UID, so nothing is fetched twice; a new
// UIDVALIDITY (the mailbox was rebuilt) starts it afresh.  The record is
// replaced whole through a temporary file, never left half written.
#ifndef PELKO_IMAP_IMAP_UID_RECORD_H
#define PELKO_IMAP_IMAP_UID_RECORD_H

#include <string>

namespace pelko::imap {

struct UidMark {
    long long uidValidity = 0;
    long long lastUid = 0;
};

// The mark of `mailbox` in `folder`'s record (zeros when there is none).
UidMark ReadUidMark(const char* folder, const std::string& mailbox);
// Stores the mark of `mailbox`, keeping the other mailboxes' lines; false
// when the record could not be written.
bool WriteUidMark(const char* folder, const std::string& mailbox, const UidMark& mark);

}  // namespace pelko::imap

#endif
