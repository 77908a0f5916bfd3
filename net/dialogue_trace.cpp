// The dialogue trace (see dialogue_trace.h).
//
// Secrets are masked here, in the engine, so that no caller's trace can show
// them.  A message sent is reported as its byte count and message text
// received as its line count, so that a trace shows the dialogue rather
// than the mail.  What a line carries comes from the protocol that sends it
// (the marks below) or, for a host's own dialogue, from the host dialogue
// rule.
#include "net/dialogue_trace.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "net/host_dialogue_rule.h"

namespace pelko::net {

namespace {

constexpr const char kMask[] = "****";

struct Trace {
    PDialogueHook hook;
    void* context;
    const PSocket* protocolConnection;  // the connection a protocol speaks on
    bool secretMarked;                  // a SecretLine waits for the next line sent
    size_t secretFrom;
    bool sendingMessage;  // sent bytes are a message, up to the next line received
    long long messageBytes;
    bool receivingText;  // received lines are message text, up to the "." line
    long long textLines;
    HostDialogueRule host;
};
// Plain data, zero at thread start: a thread that never traces pays nothing.
thread_local Trace tTrace;

bool ToldByProtocol(const PSocket& connection) { return tTrace.protocolConnection == &connection; }

void Report(int direction, const char* text, size_t length) {
    tTrace.hook(tTrace.context, direction, text, static_cast<int>(length));
}

void ReportCount(int direction, long long count, const char* what) {
    char text[80];
    int n = std::snprintf(text, sizeof text, "[%lld %s]", count, what);
    if (n > 0) Report(direction, text, static_cast<size_t>(n));
}

void EndMessage() {
    if (!tTrace.sendingMessage) return;
    ReportCount('>', tTrace.messageBytes, "bytes of message");
    tTrace.sendingMessage = false;
    tTrace.messageBytes = 0;
}

// Message text that ends without its "." line (read in blocks, or cut off)
// shows its count only when it had lines.
void EndTextWithoutDot() {
    if (!tTrace.receivingText) return;
    if (tTrace.textLines > 0) ReportCount('<', tTrace.textLines, "lines of message text");
    tTrace.receivingText = false;
}

// One sent line, terminator removed, shown as its mark (or the host
// dialogue rule) says.
void ReportSentLine(const char* line, size_t length, bool told) {
    ShownLine shown{length, false};
    if (!told) shown = tTrace.host.Sent(line, length);
    if (tTrace.secretMarked) {
        shown = ShownLine{tTrace.secretFrom < length ? tTrace.secretFrom : length, true};
        tTrace.secretMarked = false;
    }
    if (!shown.masked) {
        Report('>', line, shown.keep);
        return;
    }
    std::string text(line, shown.keep);
    text += kMask;
    Report('>', text.data(), text.size());
}

}  // namespace

void SetDialogueHook(PDialogueHook hook, void* context) {
    // A protocol that speaks now keeps speaking under the new hook.
    const PSocket* speaking = tTrace.protocolConnection;
    tTrace = Trace{};
    tTrace.hook = hook;
    tTrace.context = context;
    tTrace.protocolConnection = speaking;
}

void NoteSent(const PSocket& connection, const char* data, int length) {
    if (tTrace.hook == nullptr || data == nullptr || length <= 0) return;
    if (tTrace.sendingMessage) {
        tTrace.messageBytes += length;
        return;
    }
    // A retrieval read in blocks never shows its "." line here: the next
    // command ends it.
    EndTextWithoutDot();
    const bool told = ToldByProtocol(connection);
    const char* p = data;
    const char* end = data + length;
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* lineEnd = lf != nullptr ? lf : end;
        size_t n = static_cast<size_t>(lineEnd - p);
        if (n > 0 && p[n - 1] == '\r') --n;
        ReportSentLine(p, n, told);
        p = lf != nullptr ? lf + 1 : end;
    }
}

void NoteSentMessageBytes(long long count) {
    if (tTrace.hook != nullptr && tTrace.sendingMessage && count > 0) tTrace.messageBytes += count;
}

void NoteReceived(const PSocket& connection, const char* line) {
    if (tTrace.hook == nullptr || line == nullptr) return;
    size_t length = std::strlen(line);
    EndMessage();
    if (tTrace.receivingText) {
        if (std::strcmp(line, ".") != 0) {
            ++tTrace.textLines;
            return;
        }
        ReportCount('<', tTrace.textLines, "lines of message text");
        tTrace.receivingText = false;
    }
    if (!ToldByProtocol(connection)) {
        switch (tTrace.host.Received(line, length)) {
            case HostFollows::Message: MessageFollows(); break;
            case HostFollows::MessageText: MessageTextFollows(); break;
            case HostFollows::Nothing: break;
        }
    }
    Report('<', line, length);
}

ProtocolDialogue::ProtocolDialogue(const PSocket& connection) : previous_(tTrace.protocolConnection) {
    tTrace.protocolConnection = &connection;
}

ProtocolDialogue::~ProtocolDialogue() {
    if (tTrace.hook != nullptr) {
        EndMessage();
        EndTextWithoutDot();
    }
    tTrace.protocolConnection = previous_;
}

SecretLine::SecretLine(size_t from, bool holdsSecret) {
    tTrace.secretMarked = holdsSecret;
    tTrace.secretFrom = from;
}

SecretLine::~SecretLine() { tTrace.secretMarked = false; }

void MessageFollows() {
    if (tTrace.hook == nullptr || tTrace.sendingMessage) return;
    tTrace.sendingMessage = true;
    tTrace.messageBytes = 0;
}

void MessageTextFollows() {
    if (tTrace.hook == nullptr) return;
    tTrace.receivingText = true;
    tTrace.textLines = 0;
}

void NoteReceivedLiteral(long long count) {
    if (tTrace.hook != nullptr && count > 0) ReportCount('<', count, "bytes of literal");
}

}  // namespace pelko::net
