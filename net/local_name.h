// Names of this machine's own addresses, as reverse look-ups found them,
// kept for a short while: a caller that opens a session per mail asks for
// the same local name again and again, and each look-up costs a thread.
#ifndef PELKO_NET_LOCAL_NAME_H
#define PELKO_NET_LOCAL_NAME_H

#include <cstddef>
#include <cstdint>

#include "platform/socket_api.h"

namespace pelko::net {

// How long a name found for an address is used without a new look-up.
constexpr uint64_t kLocalNameKeepMs = 60 * 1000;

// Copies the kept name of `address` (IPv4 or IPv6; its port aside) into
// `out` (`size` bytes, cut to fit); false when none is kept or it is older
// than kLocalNameKeepMs.
bool FindLocalName(const platform::NetAddress& address, char* out, size_t size);
// Keeps `name` as the name of `address` from now on.
void KeepLocalName(const platform::NetAddress& address, const char* name);

}  // namespace pelko::net

#endif
