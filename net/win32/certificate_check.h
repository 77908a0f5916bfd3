// The engine's own check of a server's certificate on Windows, run as soon
// as the certificate has arrived and before the client's next handshake
// flight goes out.  The system's TLS provider is told to check nothing
// itself (Wine's provider checks nothing at all, and its SSL policy passes a
// chain that ends short of a root), so every rule is applied here:
// - the chain, built by the trust source's chain engine with the
//   certificates the server sent, for server authentication, and its trust
//   status (no error bit may be set);
// - the SSL policy of the system for a server, with the host name;
// - the name: a host name must match one of the certificate's
//   subjectAltName DNS entries, an address one of its iPAddress entries; the
//   subject's common name never counts.
#ifndef PELKO_NET_WIN32_CERTIFICATE_CHECK_H
#define PELKO_NET_WIN32_CERTIFICATE_CHECK_H

#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstdint>

#include "net/win32/trust_source.h"

namespace pelko::net::win32 {

// What the certificate must name: a host name (lower or any case), or an
// IPv4 (4 bytes) or IPv6 (16 bytes) address.
struct ServerIdentity {
    char name[256] = "";
    int addressLength = 0;  // 0 for a host name
    uint8_t address[16] = {};
};

// Reads `server` as the identity it names: an IPv4 dotted address, an IPv6
// address (with or without brackets) or else a host name.  False when the
// text cannot be checked against a certificate (empty, too long, a dotted
// text that is no address).
bool ReadServerIdentity(const char* server, ServerIdentity* identity);

// True when `certificate` (the leaf, its store holding what the server
// sent) is trusted for `identity`; else false with the reason in `why`
// ("TLS certificate expired", "... for another name", ...).
bool CheckServerCertificate(PCCERT_CONTEXT certificate, const TrustSource& trust, const ServerIdentity& identity,
                            char* why, size_t whySize);

// The name rule alone: does the leaf's subjectAltName hold the host name
// (DNS entries, a leading "*." matching exactly one label) or the address
// (iPAddress entries)?
bool CertificateNames(PCCERT_CONTEXT certificate, const ServerIdentity& identity);

}  // namespace pelko::net::win32

#endif
