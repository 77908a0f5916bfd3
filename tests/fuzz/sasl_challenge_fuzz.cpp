// Fuzzes the client side of the SASL exchanges against any server
// challenges: every mechanism with any user name and secret answers a run
// of challenges with one line each (Base64, no line break, within its
// bound), the OAuth error status is short and printable, the CRAM-MD5
// answer fits its buffer, and a refusal text stays within its limit.
// Input: the mechanism byte, then NUL-separated user, secret and
// challenges (at most eight).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sasl/sasl_client.h"
#include "sasl/sasl_mechanism.h"

namespace {

using namespace pelko::sasl;

#define Check(condition) \
    ((condition) ? (void)0 : (std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition), std::abort()))

bool IsBase64Line(const std::string& line) {
    for (char c : line)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '='))
            return false;
    return true;
}

bool IsShortPrintable(const std::string& text) {
    if (text.size() > 64) return false;
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Mechanism mechanisms[] = {Mechanism::Login, Mechanism::Plain, Mechanism::CramMd5, Mechanism::XOAuth2,
                                    Mechanism::OAuthBearer};
    const Mechanism mechanism = mechanisms[data[0] % 5];
    std::vector<std::string> pieces;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    for (size_t at = 0; pieces.size() < 10;) {
        size_t end = input.find('\0', at);
        pieces.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    while (pieces.size() < 2) pieces.emplace_back();
    const size_t bound = IsBearer(mechanism) ? kBearerResponseSize : kPasswordResponseSize;

    Client client(mechanism, pieces[0], pieces[1]);
    if (client.HasInitialResponse()) {
        const std::string& initial = client.TakeInitialResponse();
        Check(initial.size() < bound && IsBase64Line(initial));
    }
    for (size_t i = 2; i < pieces.size(); ++i) {
        const std::string& answer = client.Answer(pieces[i].c_str());
        Check(answer.size() < bound && IsBase64Line(answer));
        Check(IsShortPrintable(client.OAuthStatus()));
    }
    const char* challenge = pieces.size() > 2 ? pieces[2].c_str() : "";
    char cram[kCramMd5AnswerSize + 8];
    std::memset(cram, 0x5A, sizeof cram);
    CramMd5Response(challenge, pieces[0].c_str(), pieces[1].c_str(), cram);
    Check(std::memchr(cram, '\0', kCramMd5AnswerSize) != nullptr);
    for (size_t i = kCramMd5AnswerSize; i < sizeof cram; ++i) Check(cram[i] == 0x5A);
    Check(IsShortPrintable(OAuthErrorStatus(challenge)));
    // The reply gives way to the prefix and the status; those two alone may
    // pass a small limit (the caller's error buffer cuts them then).
    const std::string prefix = "AUTH error ";
    const std::string& status = client.OAuthStatus();
    const size_t limit = data[0] % 100 + 20;
    const size_t fixed = prefix.size() + (status.empty() ? 0 : status.size() + 3);
    Check(RefusalText(prefix, challenge, status, limit).size() <= (fixed > limit ? fixed : limit));
    return 0;
}
