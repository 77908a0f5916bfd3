// The host dialogue rule: how the trace reads the lines of a dialogue that
// no engine protocol tells it about, the one a host program speaks itself
// through PSocket's public members (WriteString and ReadString, or the FTP
// members' commands, whose text the caller writes).
//
// Such lines are read by their words, the way SMTP, POP3 and IMAP log in:
// the argument of PASS, the digest of APOP and the initial response of AUTH
// are masked, and so is every line sent in answer to a SASL challenge
// ("334" in SMTP, "+ " or a bare "+" in POP3 and IMAP, where "+" is also
// the go-ahead for a literal that may be the password); IMAP's LOGIN keeps
// its tag, command and user name, AUTHENTICATE its mechanism.  A "354"
// reply starts a message, and a positive answer to TOP or RETR starts
// message text.  The engine's own protocols never go by this rule.
#ifndef PELKO_NET_HOST_DIALOGUE_RULE_H
#define PELKO_NET_HOST_DIALOGUE_RULE_H

#include <cstddef>

namespace pelko::net {

// How a sent line shows: its first `keep` bytes, then "****" when `masked`.
struct ShownLine {
    size_t keep;
    bool masked;
};

// What a received line starts.
enum class HostFollows { Nothing, Message, MessageText };

// Plain data, zero at the start: the trace keeps one per thread.
struct HostDialogueRule {
    bool answerIsSecret;  // the last line received was a SASL challenge
    bool awaitingText;    // TOP or RETR sent, its status line not yet seen

    // A line sent, without its terminator: how it shows.
    ShownLine Sent(const char* line, size_t length);
    // A line received, without its terminator: what it starts.
    HostFollows Received(const char* line, size_t length);
};

}  // namespace pelko::net

#endif
