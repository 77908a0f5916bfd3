// Why an operation failed, as a value: a kind and a number that goes with
// it.  The protocol layers carry it up from where the failure happens and
// turn it into the interface's error text at their edge; PLastFailure hands
// the kind of the calling thread's last entry to callers, so that nobody
// needs to read the text to learn what went wrong.
#ifndef PELKO_CORE_FAILURE_H
#define PELKO_CORE_FAILURE_H

#include "pelko.h"

namespace pelko {

// The kinds, numbered as PELKO_FAILURE_* in pelko.h.
enum class FailureKind : int {
    None = PELKO_FAILURE_NONE,
    Argument = PELKO_FAILURE_ARGUMENT,       // a field the engine's checks refused
    Connect = PELKO_FAILURE_CONNECT,         // detail: Connect's result
    TimedOut = PELKO_FAILURE_TIMED_OUT,      // detail: the transport result
    PeerClosed = PELKO_FAILURE_PEER_CLOSED,  // detail: the transport result
    Tls = PELKO_FAILURE_TLS,                 // detail: a refused STARTTLS's reply code, else 0
    LoginRefused = PELKO_FAILURE_LOGIN,      // detail: the reply code (SMTP), else 0
    Refused = PELKO_FAILURE_REFUSED,         // detail: the reply code (SMTP), else 0
    Local = PELKO_FAILURE_LOCAL,             // a local file or resource
    Protocol = PELKO_FAILURE_PROTOCOL,       // an answer the protocol does not allow
    Canceled = PELKO_FAILURE_CANCELED,       // the caller's progress procedure stopped it
};

struct Failure {
    FailureKind kind = FailureKind::None;
    long long detail = 0;

    bool ok() const { return kind == FailureKind::None; }
};

constexpr Failure kNoFailure{};

// The calling thread's last failure, as the protocol entries leave it.
void SetLastFailure(const Failure& failure);
Failure LastFailure();

// "Cant connect Server N": the text of a connection that could not be made
// (`connectResult` a PELKO_CONNECT_* value or a socket error), into `error`
// (PELKO_ERROR_SIZE bytes), and the Connect failure it reports.
Failure ReportConnectFailure(char* error, long long connectResult);
// "Cant connect Server REASON": a TLS handshake that failed, with the
// transport's reason, and the Tls failure (the handshake's result).
Failure ReportHandshakeFailure(char* error, const char* reason, long long tlsResult);

}  // namespace pelko

#endif
