#include "sasl/sasl_client.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "codec/base64.h"
#include "core/md5.h"

namespace pelko::sasl {

namespace {

constexpr size_t kStatusMax = 64;
constexpr size_t kChallengeDecodeMax = 4096;  // an error challenge is a short JSON object

// The decoded bytes of a Base64 challenge, at most `limit` of them.
std::string Decode(const char* text, size_t limit) {
    std::string out(limit + 1, '\0');
    Base64Decoder decoder;
    int n = decoder.Decode(text, static_cast<int>(strnlen(text, 4 * limit)), &out[0],
                           static_cast<int>(out.size()));
    out.resize(n < 0 ? out.size() : static_cast<size_t>(n));
    return out;
}

const char* SkipBlanks(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    return p;
}

}  // namespace

std::string EncodeLine(const void* data, size_t length, size_t size) {
    if (length == 0 || static_cast<long long>(size) < Base64EncodedSize(static_cast<long long>(length)))
        return std::string();
    std::string out(static_cast<size_t>(Base64EncodedSize(static_cast<long long>(length))), '\0');
    Base64Encoder encoder;
    encoder.Encode(static_cast<int>(length), data, &out[0], static_cast<int>(out.size()));
    out.resize(std::strlen(out.c_str()));
    return out;
}

void CramMd5Response(const char* challenge, const char* user, const char* password, char* out) {
    out[0] = 0;
    size_t userLength = std::strlen(user);
    if (std::strlen(challenge) >= 512 || userLength > 511) return;
    char decoded[513];
    Base64Decoder decoder;
    int n = decoder.Decode(challenge, static_cast<int>(std::strlen(challenge)), decoded, 512);
    if (n < 0) n = 512;
    char digest[kMd5HexSize];
    HmacMd5Hex(decoded, static_cast<size_t>(n), password, std::strlen(password), digest);
    char text[512 + 1 + kMd5HexSize];
    std::snprintf(text, sizeof text, "%s %s", user, digest);
    Base64Encoder encoder;
    encoder.Encode(static_cast<int>(std::strlen(text)), text, out, static_cast<int>(kCramMd5AnswerSize));
    Wipe(decoded, sizeof decoded);
}

std::string RefusalText(const std::string& prefix, const char* reply, const std::string& status,
                        size_t limit, size_t replyKept) {
    const std::string suffix = status.empty() ? "" : " (" + status + ")";
    const size_t used = prefix.size() + suffix.size();
    const size_t room = used < limit ? limit - used : 0;
    std::string text = prefix;
    text.append(reply, strnlen(reply, room < replyKept ? room : replyKept));
    return text + suffix;
}

std::string OAuthErrorStatus(const char* challenge) {
    if (challenge == nullptr) return std::string();
    const std::string json = Decode(challenge, kChallengeDecodeMax);
    const char* p = json.c_str();
    const char* end = p + json.size();
    p = SkipBlanks(p, end);
    if (p == end || *p != '{') return std::string();
    // The member name "status", then a colon, then a string or a number.
    static const char kName[] = "\"status\"";
    const char* found = nullptr;
    for (const char* at = p; at + sizeof kName - 1 <= end; ++at)
        if (std::memcmp(at, kName, sizeof kName - 1) == 0) {
            found = at + sizeof kName - 1;
            break;
        }
    if (found == nullptr) return std::string();
    p = SkipBlanks(found, end);
    if (p == end || *p != ':') return std::string();
    p = SkipBlanks(p + 1, end);
    std::string status;
    if (p < end && *p == '"') {
        for (++p; p < end && *p != '"' && status.size() < kStatusMax; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c > 0x7e || c == '\\') return std::string();
            status += *p;
        }
        if (p == end || *p != '"') return std::string();
    } else {
        while (p < end && *p >= '0' && *p <= '9' && status.size() < kStatusMax) status += *p++;
    }
    return status;
}

Client::Client(Mechanism mechanism, std::string user, std::string secret)
    : mechanism_(mechanism), user_(std::move(user)), secret_(std::move(secret)) {
    std::string message;
    size_t size = IsBearer(mechanism_) ? kBearerResponseSize : kPasswordResponseSize;
    switch (mechanism_) {
    case Mechanism::Plain:
        // Authorisation and authentication identity are both the user name.
        message = user_ + '\0' + user_ + '\0' + secret_;
        break;
    case Mechanism::XOAuth2:
        message = "user=" + user_ + "\x01" "auth=Bearer " + secret_ + "\x01\x01";
        break;
    case Mechanism::OAuthBearer:
        // The authorisation identity in the GS2 header: servers take the
        // user from it (a bare "n,," is refused by some).
        message = "n,a=" + user_ + ",\x01" "auth=Bearer " + secret_ + "\x01\x01";
        break;
    default:
        break;
    }
    if (!message.empty()) initial_ = EncodeLine(message.data(), message.size(), size);
    Wipe(message);
}

Client::~Client() {
    Wipe(secret_);
    Wipe(initial_);
    Wipe(answer_);
}

bool Client::HasInitialResponse() const {
    return mechanism_ == Mechanism::Plain || IsBearer(mechanism_);
}

const std::string& Client::TakeInitialResponse() {
    initialSent_ = true;
    return initial_;
}

const std::string& Client::Answer(const char* challenge) {
    if (challenge == nullptr) challenge = "";
    Wipe(answer_);
    answer_.clear();
    const int step = steps_++;
    switch (mechanism_) {
    case Mechanism::Login: {
        const std::string& text = step == 0 ? user_ : secret_;
        if (step < 2) answer_ = EncodeLine(text.data(), text.size(), kPasswordResponseSize);
        break;
    }
    case Mechanism::Plain:
        answer_ = initial_;
        break;
    case Mechanism::CramMd5: {
        char out[kCramMd5AnswerSize];
        CramMd5Response(challenge, user_.c_str(), secret_.c_str(), out);
        answer_ = out;
        Wipe(out, sizeof out);
        break;
    }
    case Mechanism::XOAuth2:
    case Mechanism::OAuthBearer:
        if (!initialSent_) {
            initialSent_ = true;
            answer_ = initial_;
        } else {
            status_ = OAuthErrorStatus(challenge);
            if (mechanism_ == Mechanism::OAuthBearer) answer_ = "AQ==";
        }
        break;
    default:
        break;
    }
    return answer_;
}

}  // namespace pelko::sasl
