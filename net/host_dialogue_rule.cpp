// The host dialogue rule (see host_dialogue_rule.h).
#include "net/host_dialogue_rule.h"

#include <cstring>

#include "core/ascii.h"

namespace pelko::net {

namespace {

bool Begins(const char* text, size_t length, const char* word) {
    size_t n = std::strlen(word);
    return length >= n && PrefixNoCase(text, word, n);
}

// Where the secret of an IMAP log-in line begins: after "TAG LOGIN NAME "
// or "TAG AUTHENTICATE MECHANISM "; null for any other line.
const char* ImapSecretStart(const char* line, size_t length) {
    const char* end = line + length;
    const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
    if (space == nullptr) return nullptr;
    const char* word = space + 1;
    size_t rest = static_cast<size_t>(end - word);
    if (!Begins(word, rest, "LOGIN ") && !Begins(word, rest, "AUTHENTICATE ")) return nullptr;
    const char* argument = static_cast<const char*>(std::memchr(word, ' ', rest)) + 1;
    // A quoted name may hold blanks: its closing quote ends it.
    const char* after = argument;
    if (after < end && *after == '"') {
        for (++after; after < end && *after != '"'; ++after)
            if (*after == '\\' && after + 1 < end) ++after;
    }
    const char* next = static_cast<const char*>(std::memchr(after, ' ', static_cast<size_t>(end - after)));
    return next != nullptr ? next + 1 : nullptr;
}

ShownLine Masked(size_t keep) { return ShownLine{keep, true}; }

}  // namespace

ShownLine HostDialogueRule::Sent(const char* line, size_t length) {
    const bool answer = answerIsSecret;
    answerIsSecret = false;
    if (Begins(line, length, "TOP ") || Begins(line, length, "RETR ")) awaitingText = true;
    if (answer) return Masked(0);
    if (Begins(line, length, "PASS ")) return Masked(5);
    if (Begins(line, length, "APOP ") || Begins(line, length, "AUTH ")) {
        // The command and its first word (user name or mechanism) stay.
        const char* space = static_cast<const char*>(std::memchr(line + 5, ' ', length - 5));
        if (space == nullptr) return ShownLine{length, false};
        const size_t word = static_cast<size_t>(space - line);
        return word + 1 < length ? Masked(word + 1) : ShownLine{word, false};
    }
    if (const char* login = ImapSecretStart(line, length)) return Masked(static_cast<size_t>(login - line));
    return ShownLine{length, false};
}

HostFollows HostDialogueRule::Received(const char* line, size_t length) {
    HostFollows follows = HostFollows::Nothing;
    if (awaitingText) {
        awaitingText = false;
        if (Begins(line, length, "+OK")) follows = HostFollows::MessageText;
    }
    answerIsSecret = Begins(line, length, "334") || Begins(line, length, "+ ") || (length == 1 && line[0] == '+');
    if (Begins(line, length, "354")) follows = HostFollows::Message;
    return follows;
}

}  // namespace pelko::net
