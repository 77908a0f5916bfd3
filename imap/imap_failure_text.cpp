// The IMAP session's error texts, each with the failure it reports.
#include <cstdio>

#include "core/error_text.h"
#include "imap/imap_session.h"

namespace pelko::imap {

namespace {

const char* ReadFailureText(ReadStatus status) {
    switch (status) {
        case ReadStatus::TooLong: return "IMAP error response line too long";
        case ReadStatus::Closed: return "IMAP error connection closed";
        case ReadStatus::TooSlow: return "IMAP error message cut off";
        default: return "IMAP error no answer within the time-out";
    }
}

Failure ReadFailure(ReadStatus status) {
    switch (status) {
        case ReadStatus::Closed: return {FailureKind::PeerClosed, 0};
        case ReadStatus::TooLong: return {FailureKind::Protocol, 0};
        case ReadStatus::SinkFailed: return {FailureKind::Local, 0};
        case ReadStatus::Cancelled: return {FailureKind::Canceled, 0};
        default: return {FailureKind::TimedOut, 0};  // a literal too slow to come runs into the time-out too
    }
}

}  // namespace

bool Session::Broken(const char* text, Failure failure) {
    // A bound or a read that failed leaves the rest of a response unread:
    // the connection is out of step, and nothing but LOGOUT goes out.
    broken_ = true;
    if (!byeText_.empty()) Fail("IMAP error ", byeText_, failure.kind);
    else SetError(text, failure.kind);
    failure_ = failure;
    return false;
}

bool Session::BrokenRead(ReadStatus status) { return Broken(ReadFailureText(status), ReadFailure(status)); }

void Session::Fail(const char* prefix, const std::string& reply, FailureKind kind) {
    std::snprintf(error_, kErrorSize, "%s%.60s", prefix, reply.c_str());
    failure_ = {kind, 0};
}

void Session::SetError(const char* text, FailureKind kind) {
    SetErrorText(error_, text);
    failure_ = {kind, 0};
}

void Session::SetNote(const char* text) { SetErrorText(error_, text); }

void Session::SetErrorNumber(const char* format, long long number) {
    std::snprintf(error_, kErrorSize, format, number);
}

void Session::SetConnectFailure(int connectResult) { failure_ = ReportConnectFailure(error_, connectResult); }

void Session::SetHandshakeFailure(int tlsResult) {
    failure_ = ReportHandshakeFailure(error_, socket_.GetResp(), tlsResult);
}

}  // namespace pelko::imap
