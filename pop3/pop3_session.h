// One POP3 dialogue for one command: connect, read the greeting, log in
// (APOP or USER and PASS), run the command, send QUIT.  The session holds
// the connection, the reply line, the caller's error buffer and result
// slots; the listing and retrieval commands work on it.
#ifndef PELKO_POP3_POP3_SESSION_H
#define PELKO_POP3_POP3_SESSION_H

#include <cstddef>
#include <cstdint>

#include "core/failure.h"
#include "net/dialogue_trace.h"
#include "pelko.h"
#include "pop3/pop3_request.h"

namespace pelko::net {
class ReplyDeadline;
}

namespace pelko::pop3 {

// Reply lines: status replies are read with a limit of 4095 characters,
// per-message replies and TOP lines with 8191.
constexpr int kStatusLimit = 4095;
constexpr int kLineLimit = 8191;

// A request that passed validation.
struct SessionRequest {
    const char* server;
    const char* user;
    const char* password;
    const char* command;
    char folder[kNameSize];  // prepared: existing folder, ending in '/', optional mark
};

class Session {
public:
    Session(char* error, intptr_t* slots) : error_(error), slots_(slots) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Sends bytes as one write; the transport result.  Refused (-1) once
    // the connection is out of step (see broken()).
    int Send(const char* data, size_t length);
    // Sends `format` with one number (e.g. "RETR %d\r\n").
    int SendNumbered(const char* format, long long number);
    // Reads one reply line (limit kStatusLimit or kLineLimit) into line();
    // on failure the line is empty.  Returns the transport result.
    int ReadReply(int limit);
    // The same, bounded by what `deadline` leaves of a multi-line
    // response's time-out.
    int ReadReply(int limit, net::ReplyDeadline& deadline);

    // After a failed read (time-out, closed connection) or data that stopped
    // before its end, the bytes still to come belong to an earlier command:
    // nothing more is sent but QUIT, so that no late reply or message text
    // is ever taken for the answer to a new command.
    void MarkBroken() { broken_ = true; }
    bool broken() const { return broken_; }
    // Sends QUIT and reads its reply, also on a broken connection: the
    // deletions that the server confirmed take effect.
    void Quit();
    // True when the last reply line begins with '+'.
    bool Positive() const { return line_[0] == '+'; }
    char* line() { return line_; }

    // The error texts and the failure that goes with each
    // (pop3/pop3_failure_text.cpp).  When the last read brought no line,
    // the failure is that read's (TimedOut, PeerClosed) whatever `kind`
    // says: the text then quotes a reply that never came.
    //
    // The error text: prefix followed by at most 60 characters of `reply`.
    void Fail(const char* prefix, const char* reply, FailureKind kind = FailureKind::Refused);
    // A fixed error text.
    void SetError(const char* text, FailureKind kind);
    // "Cant connect Server N" for Connect's result.
    void SetConnectFailure(int connectResult);
    // "Cant connect Server REASON" for a TLS handshake that failed.
    void SetHandshakeFailure(int tlsResult);
    // Formats a text with one number that reports no failure ("3
    // message(s) deleted").
    void SetErrorNumber(const char* format, long long number);
    char* error() { return error_; }
    // The failure of the dialogue so far (kNoFailure when none was set).
    Failure failure() const { return failure_; }

    // Result slot i (0-based: element i + 1 of the caller's array).
    void SetSlot(int index, char* text);
    char* Slot(int index) const { return reinterpret_cast<char*>(slots_[index]); }
    // Releases slots [0, count) and sets them to null.
    void ReleaseSlots(int count);

    PSocket& socket() { return socket_; }

    // The progress procedure from the user field; null when none, and
    // null again once it has cancelled the command.
    ProgressProc progress = nullptr;
    bool cancelled = false;
    // The folder of saved mail as prepared by the request (mark included).
    const char* folder = "";
    // Set by a command after which the connection is closed without QUIT.
    bool skipQuit = false;

private:
    int ReadLineWith(int limit, net::ReplyDeadline* deadline);
    // `kind`, or the failure of the last read when it brought no line.
    Failure FailureOf(FailureKind kind) const;

    char* error_;
    Failure failure_;
    bool lastReadFailed_ = false;
    Failure readFailure_;  // of the first read that failed
    intptr_t* slots_;
    PSocket socket_;
    // The dialogue is the engine's own: it tells the trace what its lines
    // carry, for as long as the session lives.
    net::ProtocolDialogue told_{socket_};
    bool broken_ = false;
    char line_[kLineLimit + 1] = {};
};

// Runs the dialogue of a validated request; returns the result count (also
// stored in resultArray[0]).
int RunSession(const SessionRequest& request, intptr_t* resultArray, char* error);

// The checks that PPOP3 and PIMAP share, in their order: server, user (no
// CR or LF, and only a known mechanism after a tab: else `badMechanism`),
// password (no CR or LF), command present, result array.  The text to
// report, or null when they pass.
const char* CheckRequestFields(const char* server, const char* user, const char* password, const char* command,
                               const intptr_t* resultArray, const char* badMechanism);

// The fields of a PPOP3 or PIMAP request, as the caller gave them.
struct RequestFields {
    const char* server;
    const char* user;
    const char* password;
    const char* command;
    const char* folder;
    const intptr_t* resultArray;
};
// Whether a command text is one the protocol runs (else `why` names the fault).
using CommandCheck = bool (*)(const char* command, const char** why);
// The opening of PPOP3 and PIMAP, before anything is sent: an error buffer,
// CheckRequestFields, `commandValid`, then the folder, prepared into
// `preparedFolder` (kNameSize bytes).  True with `error` emptied; else
// false with the first failure's text in `error` (when there is a buffer)
// and an Argument failure as the thread's last.
bool AcceptRequest(const RequestFields& fields, const char* badMechanism, CommandCheck commandValid,
                   char* preparedFolder, char* error);
// A request refused before anything was sent: its text in `error`, an
// Argument failure as the thread's last, and 0.
int RefuseRequest(char* error, const char* text);

// The whole of PPOP3: checks the request in its fixed order (error buffer,
// server, user, password, command, result array, command table, folder),
// reporting the first failure in `error` with 0 before anything is sent,
// then empties `error` and runs the session.
int RunRequest(const char* server, const char* user, const char* password, const char* command,
               const char* folder, intptr_t* resultArray, char* error);

}  // namespace pelko::pop3

#endif
