// The dialogue trace: every line that a PSocket of the calling thread sends
// or receives, handed to the hook that the thread installed (PSetDialogueHook)
// with log-in secrets masked and message contents summed up.  The transport
// calls the Note functions; they cost one thread-local test when no hook is
// installed.
//
// The engine's protocols tell the trace what their lines carry, at the
// points where they send them: a line that holds a secret (SecretLine), a
// message that follows (MessageFollows), message text that follows
// (MessageTextFollows), a literal received (NoteReceivedLiteral).  While a
// protocol speaks on a connection (ProtocolDialogue) nothing else is
// guessed: its other lines show as they are.  Lines of any other dialogue,
// the one a host program speaks through PSocket's public members, go by the
// host dialogue rule (net/host_dialogue_rule.h).
#ifndef PELKO_NET_DIALOGUE_TRACE_H
#define PELKO_NET_DIALOGUE_TRACE_H

#include <cstddef>

#include "pelko.h"

namespace pelko::net {

void SetDialogueHook(PDialogueHook hook, void* context);

// ---- Called by the transport ---------------------------------------------

// Bytes that `connection` hands to the wire (one or more lines, or a block
// of a message).
void NoteSent(const PSocket& connection, const char* data, int length);
// Bytes of a message that went out without WriteString (straight from a
// file): counted with the message, like the blocks WriteString sends.
void NoteSentMessageBytes(long long count);
// One line that `connection` received, without its terminator.
void NoteReceived(const PSocket& connection, const char* line);

// ---- Told by the protocols -----------------------------------------------

// While it lives, the lines of `connection` are an engine protocol's own
// dialogue: shown as they are unless the protocol marks them, never guessed
// at.  At its end a message or message text still being counted is
// reported, so that its count neither goes missing nor runs into a later
// dialogue.  Scopes nest; one belongs to the thread that made it.
class ProtocolDialogue {
public:
    explicit ProtocolDialogue(const PSocket& connection);
    ~ProtocolDialogue();
    ProtocolDialogue(const ProtocolDialogue&) = delete;
    ProtocolDialogue& operator=(const ProtocolDialogue&) = delete;

private:
    const PSocket* previous_;
};

// The next line sent carries a secret from byte `from` on (0: the whole
// line): it shows its first `from` bytes and "****".  The mark ends with
// that line, or with this object when no line went out (a refused command).
// With `holdsSecret` false the line carries none this time and shows whole.
class SecretLine {
public:
    explicit SecretLine(size_t from = 0, bool holdsSecret = true);
    ~SecretLine();
    SecretLine(const SecretLine&) = delete;
    SecretLine& operator=(const SecretLine&) = delete;
};

// What is sent from now until the next line received (the reply) is a
// message: shown as one line "[N bytes of message]".
void MessageFollows();
// The lines received from now up to the "." line are message text: shown as
// one line "[N lines of message text]" (the "." line itself shows).  Text
// read in blocks never shows; the next line sent then ends the count.
void MessageTextFollows();
// The bytes of a literal that follows the last line received: shown as
// their count, never as the mail they carry.
void NoteReceivedLiteral(long long count);

}  // namespace pelko::net

#endif
