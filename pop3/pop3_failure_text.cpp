// The POP3 session's error texts, each with the failure it reports.
#include <cstdio>

#include "core/error_text.h"
#include "pop3/pop3_session.h"

namespace pelko::pop3 {

Failure Session::FailureOf(FailureKind kind) const {
    // A read that brought no line leaves the reply empty: what went wrong
    // is the read, not the server's answer.
    return lastReadFailed_ ? readFailure_ : Failure{kind, 0};
}

void Session::Fail(const char* prefix, const char* reply, FailureKind kind) {
    std::snprintf(error_, kErrorSize, "%s%.60s", prefix, reply ? reply : "");
    failure_ = FailureOf(kind);
}

void Session::SetError(const char* text, FailureKind kind) {
    SetErrorText(error_, text);
    failure_ = FailureOf(kind);
}

void Session::SetConnectFailure(int connectResult) { failure_ = ReportConnectFailure(error_, connectResult); }

void Session::SetHandshakeFailure(int tlsResult) {
    failure_ = ReportHandshakeFailure(error_, socket_.GetResp(), tlsResult);
}

void Session::SetErrorNumber(const char* format, long long number) {
    std::snprintf(error_, kErrorSize, format, number);
}

}  // namespace pelko::pop3
