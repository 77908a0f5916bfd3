#include "sasl/sasl_mechanism.h"

#include <cstring>

#include "core/ascii.h"

namespace pelko::sasl {

namespace {

struct NamedMechanism {
    const char* name;
    Mechanism mechanism;
};

constexpr NamedMechanism kMechanisms[] = {
    {"LOGIN", Mechanism::Login},
    {"PLAIN", Mechanism::Plain},
    {"CRAM-MD5", Mechanism::CramMd5},
    {"XOAUTH2", Mechanism::XOAuth2},
    {"OAUTHBEARER", Mechanism::OAuthBearer},
};

}  // namespace

Mechanism ParseMechanism(const char* name, size_t length) {
    if (name == nullptr) return Mechanism::Unknown;
    for (const NamedMechanism& entry : kMechanisms)
        if (EqualNoCase(name, length, entry.name)) return entry.mechanism;
    return Mechanism::Unknown;
}

Mechanism ParseMechanism(const char* name) {
    return ParseMechanism(name, name != nullptr ? std::strlen(name) : 0);
}

const char* MechanismName(Mechanism mechanism) {
    for (const NamedMechanism& entry : kMechanisms)
        if (entry.mechanism == mechanism) return entry.name;
    return "";
}

bool IsBearer(Mechanism mechanism) {
    return mechanism == Mechanism::XOAuth2 || mechanism == Mechanism::OAuthBearer;
}

bool Offers(const char* list, Mechanism mechanism) {
    if (list == nullptr || mechanism == Mechanism::Unknown) return false;
    const char* p = list;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == 0) return false;
        const char* start = p;
        while (*p != 0 && *p != ' ' && *p != '\t') ++p;
        if (ParseMechanism(start, static_cast<size_t>(p - start)) == mechanism) return true;
    }
}

}  // namespace pelko::sasl
