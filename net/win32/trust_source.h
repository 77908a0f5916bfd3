// What the Windows TLS session trusts: the system's root store, or the CA
// certificates of the file that PELKO_CA_FILE names.  Each trust source has
// one Schannel credential handle and one chain engine, made when the first
// handshake under it runs and kept for the life of the process, so that
// every connection under the same source shares the credential (Windows
// resumes sessions only within one credential handle: FTP data connections
// need that).
#ifndef PELKO_NET_WIN32_TRUST_SOURCE_H
#define PELKO_NET_WIN32_TRUST_SOURCE_H

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <wincrypt.h>

#include <cstddef>

namespace pelko::net::win32 {

struct TrustSource {
    CredHandle credential{};
    // The chain engine that builds server chains: the system's (null) for
    // the system store, or one whose only roots are the CA file's.
    HCERTCHAINENGINE chainEngine = nullptr;
    HCERTSTORE roots = nullptr;  // the CA file's certificates; null for the system store
};

// The trust source in force now (PELKO_CA_FILE read at this call), made on
// first use; null with the reason in `why` ("TLS CA file cannot be read",
// or the provider's failure).
const TrustSource* CurrentTrustSource(char* why, size_t whySize);

}  // namespace pelko::net::win32

#endif
