// One IMAP dialogue for one command: connect (TLS at once, or STARTTLS
// after the greeting), read the greeting, log in, run the command, LOGOUT.
// The session sends tagged commands and reads their responses with every
// bound in place: lines and kept literals by size (imap_response.h), the
// responses of one command by count and, outside message data, by one
// time-out for the whole command; a tagged response that answers a command
// never sent ends the dialogue.
#ifndef PELKO_IMAP_IMAP_SESSION_H
#define PELKO_IMAP_IMAP_SESSION_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/failure.h"
#include "imap/imap_reader.h"
#include "imap/imap_response.h"
#include "net/dialogue_trace.h"
#include "pelko.h"
#include "pop3/pop3_request.h"

namespace pelko::imap {

constexpr size_t kErrorSize = PELKO_ERROR_SIZE;
// The responses one command may bring: far more than any mailbox list or
// batch of messages, so an endless stream of them ends with a clear error.
constexpr long kResponseCountLimit = 200000;

// How a command ended.
enum class Outcome {
    Ok,
    No,      // the server refused (tagged NO or BAD); the error text says why
    Failed,  // the dialogue broke (time-out, closed, a bound); nothing more is sent
};

// What a command does with the responses before its tagged one.
struct Handlers {
    // Each untagged response, after the session has taken what it needs.
    std::function<void(const Response&)> untagged;
    // Offered each literal of an untagged response before its bytes are
    // read, with the response's text so far: Stream (with `sink` set) sends
    // it there, Keep keeps it in the response (if it is small enough),
    // Refuse ends the dialogue with the error text the handler set.
    enum Choice { Keep, Stream, Refuse };
    std::function<Choice(const std::string& textSoFar, uint64_t size, LiteralSink& sink)> literal;
    // After a streamed literal, with how its read ended.
    std::function<void(ReadStatus)> literalDone;
    // Answers a "+" continuation of the command (the challenges of
    // AUTHENTICATE): true with the line to send; false cancels the exchange
    // ("*").  Without it a continuation breaks the dialogue off.
    std::function<bool(const Response&, std::string& answer)> continuation;
};

class Session {
public:
    Session(char* error, intptr_t* slots);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends "TAG command" and reads to its tagged response.  `command` may
    // hold literals as parts of their own (see Part below).
    struct Part {
        std::string text;
        bool literal = false;
        bool secret = false;  // a password or a SASL response: masked in the trace
    };
    Outcome Run(const std::string& command, const Handlers* handlers = nullptr);
    Outcome Run(const std::vector<Part>& parts, const Handlers* handlers = nullptr);
    // The tagged response of the last command.
    const Response& last() const { return last_; }

    // The server's capabilities (upper case), as last announced.
    bool Has(const char* capability) const;
    // Asks for them again (CAPABILITY).
    Outcome RefreshCapabilities();
    // The SASL mechanisms of the AUTH= capabilities, blank-separated.
    std::string AuthMechanisms() const;

    // The wire form of a mailbox name given in the engine's text; false
    // (with the error text set) when it cannot be written.
    bool MailboxArgument(const std::string& name, std::string& out);
    // A name as the server gave it, in the engine's text.
    std::string MailboxName(const std::string& wire) const;

    // SELECT (or EXAMINE when `readOnly`) the caller's mailbox.
    bool Open(const std::string& mailbox, bool readOnly);
    long long exists = 0;
    long long uidValidity = 0;

    // Error texts, each with the failure it reports
    // (imap/imap_failure_text.cpp): a prefix and at most 60 characters of
    // the server's text; a fixed text.
    void Fail(const char* prefix, const std::string& reply, FailureKind kind = FailureKind::Refused);
    void SetError(const char* text, FailureKind kind);
    // Texts that report no failure: a note on the results ("300 messages,
    // the first 256 returned"), a count ("3 message(s) deleted").
    void SetNote(const char* text);
    void SetErrorNumber(const char* format, long long number);
    // The refusal of the last command as the error text.
    void FailWithLast() { Fail("IMAP error ", last_.HumanText()); }
    char* error() { return error_; }
    // The failure of the dialogue so far (kNoFailure when none was set).
    Failure failure() const { return failure_; }

    // Result slot i (element i + 1 of the caller's array).
    void SetSlot(int index, char* text);

    PSocket& socket() { return socket_; }

    // The dialogue of the whole request.
    int Dialogue(const pop3::ServerAddress& address, const char* user, const char* password,
                 const char* command);

    // The progress procedure from the user field (null: none).
    pop3::ProgressProc progress = nullptr;
    bool cancelled = false;
    const char* folder = "";

private:
    bool Greet(const pop3::ServerAddress& address);
    bool Handshake(const char* host);
    bool StartTls(const char* host);
    bool Login(const char* user, const char* password);
    void Logout();
    void EnableUtf8();
    // Reads one response; false with the error text set (and broken).
    bool ReadResponse(Response& response, const Handlers* handlers, uint64_t& deadline);
    void TakeCapabilities(const std::string& list);
    void NoteCapabilityCode(const Response& response);
    // The dialogue is out of step: `text` (or the server's BYE) as the
    // error text, with `failure`.
    bool Broken(const char* text, Failure failure = {FailureKind::Protocol, 0});
    // Broken by a read that ended with `status`.
    bool BrokenRead(ReadStatus status);
    Outcome BreakOff(const char* text);  // Broken, as a command's outcome
    void SetConnectFailure(int connectResult);
    void SetHandshakeFailure(int tlsResult);
    // Sends `text`, whose bytes from `secretFrom` on (npos: none) the trace
    // masks.
    bool SendPart(const std::string& text, size_t secretFrom = std::string::npos);

    char* error_;
    Failure failure_;
    intptr_t* slots_;
    PSocket socket_;
    // The dialogue is the engine's own: it tells the trace what its lines
    // carry, for as long as the session lives.
    net::ProtocolDialogue told_{socket_};
    ResponseReader reader_;
    Response last_;
    std::set<std::string> capabilities_;
    unsigned tagNumber_ = 0;
    bool broken_ = false;
    bool utf8_ = false;
    bool preauthenticated_ = false;
    std::string byeText_;
};

// The whole of PIMAP: checks the request in order (error buffer, server,
// user, password, command, result array, command words, folder), the first
// failure in `error` with 0 before anything is sent; then runs the
// dialogue and returns the result count (also in resultArray[0]).
int RunRequest(const char* server, const char* user, const char* password, const char* command,
               const char* folder, intptr_t* resultArray, char* error);

}  // namespace pelko::imap

#endif
