#include "core/failure.h"

#include <cstdio>
#include <string>

#include "core/error_text.h"

namespace pelko {

namespace {

thread_local Failure tLastFailure;

constexpr char kCantConnect[] = "Cant connect Server ";

}  // namespace

void SetLastFailure(const Failure& failure) { tLastFailure = failure; }

Failure LastFailure() { return tLastFailure; }

Failure ReportConnectFailure(char* error, long long connectResult) {
    SetErrorText(error, (kCantConnect + std::to_string(connectResult)).c_str());
    return {FailureKind::Connect, connectResult};
}

Failure ReportHandshakeFailure(char* error, const char* reason, long long tlsResult) {
    SetErrorText(error, (std::string(kCantConnect) + (reason != nullptr ? reason : "")).c_str());
    return {FailureKind::Tls, tlsResult};
}

}  // namespace pelko
