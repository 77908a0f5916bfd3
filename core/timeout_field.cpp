#include "core/timeout_field.h"

namespace pelko {

int ParseTimeoutSeconds(const char* text, int fallback) {
    if (text == nullptr) return fallback;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (*text < '0' || *text > '9') return fallback;
    // Digits past the maximum no longer change the result, so a number of
    // any length is read without overflow.
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value <= kMaxTimeoutSeconds) value = value * 10 + (*text - '0');
    if (negative || value < kMinTimeoutSeconds) return kMinTimeoutSeconds;
    return value > kMaxTimeoutSeconds ? kMaxTimeoutSeconds : static_cast<int>(value);
}

}  // namespace pelko
