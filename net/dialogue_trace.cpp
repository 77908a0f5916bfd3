// The dialogue trace (see dialogue_trace.h).
//
// Secrets are masked here, in the engine, so that no caller's trace can show
// them: the argument of PASS, the digest of APOP, the initial response of
// AUTH, and every line sent in answer to a SASL challenge ("334" in SMTP,
// "+ " in POP3: the user name and password of AUTH LOGIN, the CRAM-MD5
// response, a bearer token's response sent after an empty challenge).  A message sent
// after "354" is reported as its byte count, and the lines that follow a
// positive answer to POP3 TOP or RETR as their line count, so that a trace
// shows the dialogue rather than the mail.  IMAP is masked the same way: the
// password of LOGIN, the initial response of AUTHENTICATE, every line sent
// after a "+" continuation, and literals shown as their size.
#include "net/dialogue_trace.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/ascii.h"

namespace pelko::net {

namespace {

constexpr const char kMask[] = "****";

struct Trace {
    PDialogueHook hook;
    void* context;
    bool answerIsSecret;   // the last line received was a SASL challenge
    bool sendingMessage;   // after "354": sent bytes are the message
    long long messageBytes;
    bool awaitingText;     // TOP or RETR sent, its status line not yet seen
    bool receivingText;    // after "+OK" to TOP or RETR, up to the "." line
    long long textLines;
};
// Plain data, zero at thread start: a thread that never traces pays nothing.
thread_local Trace tTrace;

bool Begins(const char* text, size_t length, const char* word) {
    size_t n = std::strlen(word);
    return length >= n && PrefixNoCase(text, word, n);
}

void Report(int direction, const char* text, size_t length) {
    tTrace.hook(tTrace.context, direction, text, static_cast<int>(length));
}

void ReportCount(int direction, long long count, const char* what) {
    char text[80];
    int n = std::snprintf(text, sizeof text, "[%lld %s]", count, what);
    if (n > 0) Report(direction, text, static_cast<size_t>(n));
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

// One sent line, terminator removed, masked where it carries a secret.
void ReportSentLine(const char* line, size_t length) {
    std::string shown;
    if (tTrace.answerIsSecret) {
        shown = kMask;
    } else if (Begins(line, length, "PASS ")) {
        shown = std::string(line, 5) + kMask;
    } else if (Begins(line, length, "APOP ") || Begins(line, length, "AUTH ")) {
        // Keep the command and its first word (user name or mechanism).
        const char* end = line + length;
        const char* space = static_cast<const char*>(std::memchr(line + 5, ' ', length - 5));
        shown.assign(line, space != nullptr ? space : end);
        if (space != nullptr && space + 1 < end) shown += std::string(" ") + kMask;
    } else if (const char* login = ImapSecretStart(line, length)) {
        shown.assign(line, login);
        shown += kMask;
    } else {
        shown.assign(line, length);
    }
    tTrace.answerIsSecret = false;
    if (Begins(line, length, "TOP ") || Begins(line, length, "RETR ")) tTrace.awaitingText = true;
    Report('>', shown.data(), shown.size());
}

}  // namespace

void SetDialogueHook(PDialogueHook hook, void* context) {
    tTrace = Trace{};
    tTrace.hook = hook;
    tTrace.context = context;
}

void NoteSent(const char* data, int length) {
    if (tTrace.hook == nullptr || data == nullptr || length <= 0) return;
    if (tTrace.sendingMessage) {
        tTrace.messageBytes += length;
        return;
    }
    if (tTrace.receivingText) {
        // A retrieval read in blocks never shows its "." line here: the next
        // command ends it.
        if (tTrace.textLines > 0) ReportCount('<', tTrace.textLines, "lines of message text");
        tTrace.receivingText = false;
    }
    const char* p = data;
    const char* end = data + length;
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* lineEnd = lf != nullptr ? lf : end;
        size_t n = static_cast<size_t>(lineEnd - p);
        if (n > 0 && p[n - 1] == '\r') --n;
        ReportSentLine(p, n);
        p = lf != nullptr ? lf + 1 : end;
    }
}

void NoteSentMessageBytes(long long count) {
    if (tTrace.hook != nullptr && tTrace.sendingMessage && count > 0) tTrace.messageBytes += count;
}

void NoteReceived(const char* line) {
    if (tTrace.hook == nullptr || line == nullptr) return;
    size_t length = std::strlen(line);
    if (tTrace.sendingMessage) {
        ReportCount('>', tTrace.messageBytes, "bytes of message");
        tTrace.sendingMessage = false;
        tTrace.messageBytes = 0;
    }
    if (tTrace.receivingText) {
        if (std::strcmp(line, ".") != 0) {
            ++tTrace.textLines;
            return;
        }
        ReportCount('<', tTrace.textLines, "lines of message text");
        tTrace.receivingText = false;
    } else if (tTrace.awaitingText) {
        tTrace.awaitingText = false;
        if (Begins(line, length, "+OK")) {
            tTrace.receivingText = true;
            tTrace.textLines = 0;
        }
    }
    // A SASL challenge: "334" in SMTP, "+ " (or a bare "+") in POP3 and IMAP;
    // in IMAP also the go-ahead for a literal, which may be the password.
    tTrace.answerIsSecret = Begins(line, length, "334") || Begins(line, length, "+ ") ||
                            (length == 1 && line[0] == '+');
    if (Begins(line, length, "354")) {
        tTrace.sendingMessage = true;
        tTrace.messageBytes = 0;
    }
    Report('<', line, length);
}

}  // namespace pelko::net

namespace pelko::net {

void NoteReceivedLiteral(long long count) {
    if (tTrace.hook != nullptr && count > 0) ReportCount('<', count, "bytes of literal");
}

}  // namespace pelko::net
