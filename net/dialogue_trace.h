// The dialogue trace: every line that a PSocket of the calling thread sends
// or receives, handed to the hook that the thread installed (PSetDialogueHook)
// with log-in secrets masked and message contents summed up.  The transport
// calls the two Note functions; they cost one thread-local test when no hook
// is installed.
#ifndef PELKO_NET_DIALOGUE_TRACE_H
#define PELKO_NET_DIALOGUE_TRACE_H

#include "pelko.h"

namespace pelko::net {

void SetDialogueHook(PDialogueHook hook, void* context);
// Bytes handed to WriteString (one or more lines, or a block of a message).
void NoteSent(const char* data, int length);
// Bytes of a message that went out without WriteString (straight from a
// file): counted with the message, like the blocks WriteString sends.
void NoteSentMessageBytes(long long count);
// One line handed out by ReadString, without its terminator.
void NoteReceived(const char* line);
// The bytes of an IMAP literal that follows the last line received: shown
// as their count, never as the mail they carry.
void NoteReceivedLiteral(long long count);

}  // namespace pelko::net

#endif
