// The time-out part of a server field ("host:port:seconds"), read the same
// way by every protocol that takes one.
#ifndef PELKO_CORE_TIMEOUT_FIELD_H
#define PELKO_CORE_TIMEOUT_FIELD_H

namespace pelko {

// The range a server field's time-out is kept in, in seconds.  Below one
// second no dialogue can run (every wait would end at once); above a day
// the time-out no longer bounds anything a caller waits for.
constexpr int kMinTimeoutSeconds = 1;
constexpr int kMaxTimeoutSeconds = 86400;

// The decimal number at the start of `text` (blanks and a sign allowed),
// clamped to kMinTimeoutSeconds..kMaxTimeoutSeconds however many digits it
// has; `fallback` when `text` is null or holds no digit there.
int ParseTimeoutSeconds(const char* text, int fallback);

}  // namespace pelko

#endif
