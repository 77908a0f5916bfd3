// The command field of an IMAP request: a word (any case) and its
// arguments, checked before anything is sent.  A mailbox name is a word, or
// in double quotes when it holds blanks ("Sent Items"); UIDs are a UID set
// as IMAP writes it (42, 1:5, 3,7,9:*).
//
//   LIST                       every mailbox
//   STATUS MAILBOX             its counts
//   SEARCH MAILBOX CRITERIA    the UIDs that match
//   HEADERS MAILBOX [UIDS]     a summary per message
//   SAVE MAILBOX UIDS          the messages into files
//   SAVEALL MAILBOX            every message into files
//   SAVENEW MAILBOX            the unseen ones not saved before, then seen
//   DELE MAILBOX UIDS          deleted and expunged
//   MOVE MAILBOX UIDS TARGET   moved to another mailbox
//   FLAG MAILBOX UIDS +FLAG    a flag set (+) or cleared (-)
#ifndef PELKO_IMAP_IMAP_REQUEST_H
#define PELKO_IMAP_IMAP_REQUEST_H

#include <string>

namespace pelko::imap {

enum class Verb { List, Status, Search, Headers, Save, SaveAll, SaveNew, Dele, Move, Flag };

struct Command {
    Verb verb = Verb::List;
    std::string mailbox;   // the engine's text, as the caller gave it
    std::string uids;      // a checked UID set; empty when not given
    std::string target;    // MOVE
    std::string flag;      // FLAG, without its sign
    bool addFlag = true;   // FLAG: '+' sets, '-' clears
    std::string criteria;  // SEARCH, as given
};

// Reads and checks `text`; false with `why` set to the text to report.
bool ParseCommand(const char* text, Command& out, const char** why);

// True for a UID set: numbers from 1, '*', ranges with ':', lists with ','.
bool IsUidSet(const std::string& text);

}  // namespace pelko::imap

#endif
