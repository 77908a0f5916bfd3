// Fuzzes the server fields of SMTP and POP3 in all their forms: the host
// with its bracketed IPv6 address, port, time-out, HELO name, and the last
// field "starttls" or "tls".  Every host fits its buffer, a bracketed host
// is an IPv6 address that formats and reads back to itself, and adding a
// TLS word to a field that parses gives the same host with that mode.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/server_host.h"
#include "net/tls_session.h"
#include "platform/socket_api.h"
#include "pop3/pop3_request.h"
#include "smtp/smtp_dialogue.h"

namespace {

using pelko::net::TlsMode;

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsHostError(const char* error) {
    return error == pelko::kServerIpv6NeedsBrackets || error == pelko::kServerBracketNotClosed ||
           error == pelko::kServerBracketNotIpv6 || error == pelko::kServerTextAfterBracket;
}

void FuzzTlsWord(const std::string& field) {
    std::string cut = field + '\0' + "GUARD";
    TlsMode mode = pelko::net::CutTlsModeField(&cut[0]);
    Check(cut.compare(field.size() + 1, 5, "GUARD") == 0);
    const size_t left = std::strlen(cut.c_str());
    if (mode == TlsMode::None) {
        Check(left == field.size());
        return;
    }
    // Cut at a separator (or emptied): the word was the field's last.
    Check(left < field.size());
    Check(left == 0 || field[left] == '\t' || field[left] == ':');
}

void FuzzHost(const char* field) {
    pelko::ServerHost host = pelko::ReadServerHost(field);
    Check(std::memchr(host.host, '\0', sizeof host.host) != nullptr);
    if (host.error != nullptr) {
        Check(IsHostError(host.error));
        return;
    }
    Check(host.rest != nullptr && host.rest >= field && host.rest <= field + std::strlen(field));
    if (!host.bracketed) return;
    Check(*host.rest == '\0' || *host.rest == '\t' || *host.rest == ':');
    pelko::platform::NetAddress address;
    Check(pelko::platform::ParseIpv6Address(host.host, &address));
    char shown[pelko::platform::kAddressTextSize];
    pelko::platform::FormatAddress(address, shown, sizeof shown);
    pelko::platform::NetAddress again;
    Check(pelko::platform::ParseIpv6Address(shown, &again) && pelko::platform::SameHost(address, again));
}

// The field with a TLS word added as a caller (or the pelko tool) adds it.
std::string WithTlsWord(const std::string& field, const char* word) {
    return field + (field.find('\t') != std::string::npos ? '\t' : ':') + word;
}

void FuzzSmtp(const std::string& field) {
    pelko::SmtpServerField parsed;
    std::memset(&parsed, 0x5A, sizeof parsed);
    if (pelko::ParseSmtpServer(field.c_str(), &parsed) != 0) {
        Check(parsed.error == nullptr || IsHostError(parsed.error));
        return;
    }
    Check(parsed.port >= 1 && parsed.port <= 65535);
    Check(strnlen(parsed.host, sizeof parsed.host) < sizeof parsed.host);
    Check(strnlen(parsed.helo, sizeof parsed.helo) < sizeof parsed.helo);
    // Within the 511 characters that are read whole.
    if (parsed.tls != TlsMode::None || field.size() > 480) return;
    for (const char* word : {"starttls", "tls"}) {
        pelko::SmtpServerField secured;
        if (pelko::ParseSmtpServer(WithTlsWord(field, word).c_str(), &secured) != 0) continue;
        Check(secured.tls == (word[0] == 's' ? TlsMode::StartTls : TlsMode::Implicit));
        Check(std::strcmp(secured.host, parsed.host) == 0 && std::strcmp(secured.helo, parsed.helo) == 0);
    }
}

void FuzzPop3(const std::string& field) {
    pelko::pop3::ServerAddress parsed;
    if (!pelko::pop3::ParseServerField(field.c_str(), &parsed)) {
        Check(parsed.error == nullptr || IsHostError(parsed.error) || std::strlen(parsed.error) < 128);
        return;
    }
    Check(parsed.port >= 1 && parsed.port <= 65535);
    Check(std::memchr(parsed.host, '\0', sizeof parsed.host) != nullptr);
    if (parsed.tls != TlsMode::None || field.size() > 480) return;
    for (const char* word : {"starttls", "tls"}) {
        pelko::pop3::ServerAddress secured;
        if (!pelko::pop3::ParseServerField(WithTlsWord(field, word).c_str(), &secured)) continue;
        Check(secured.tls == (word[0] == 's' ? TlsMode::StartTls : TlsMode::Implicit));
        Check(std::strcmp(secured.host, parsed.host) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Cut at the first NUL, as callers' strings are.
    std::string field(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    FuzzTlsWord(field);
    FuzzHost(field.c_str());
    FuzzSmtp(field);
    FuzzPop3(field);
    return 0;
}
