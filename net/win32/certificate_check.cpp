/*
 * Decides whether a server's certificate may be accepted for the host the client asked for. The
 * server text is first turned into an identity, either address bytes or a host name, and that
 * identity is then passed in with the certificate and the trust source. The check runs in three
 * stages, each reached only when the one before passed: the system builds the chain and reports
 * its status, the certificate's alternative names are matched here, and the system's SSL policy
 * has the last word. The first stage that refuses writes the reason shown to the user. No state is
 * kept between calls.
 */
#include "net/win32/certificate_check.h"

#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "net/socket_internals.h"
#include "platform/socket_api.h"

namespace plat = pelko::platform;

namespace pelko::net::win32 {

namespace {

// The SSL policy's flag that leaves the name out of its check (the value
// the HTTP headers name; it is the policy's own).
constexpr DWORD kIgnoreNameFlag = 0x00001000;

// Text made only of digits and dots is committed to being an IPv4 address, so "1.2.3" is refused
// as a malformed address instead of being tried as a host name.
bool IsDottedText(const char* name) {
    if (*name == '\0') return false;
    for (const char* p = name; *p; ++p)
        if ((*p < '0' || *p > '9') && *p != '.') return false;
    return true;
}

// A strict dotted IPv4 address: four numbers of 0 to 255.
bool ReadDottedAddress(const char* text, uint8_t out[4]) {
    int part = 0, digits = 0, value = 0;
    for (const char* p = text;; ++p) {
        if (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            // Checked at every digit, so value cannot overflow: "256" stops at its third digit,
            // and "0001" at its fourth although its value is small.
            if (++digits > 3 || value > 255) return false;
            continue;
        }
        // Reached at a dot, at the end or at a foreign character. No digits means an empty part,
        // as in "1..2" or "1.2.3.4.", and part > 3 stops a fifth number before it is written past
        // out[3].
        if (digits == 0 || part > 3) return false;
        out[part++] = static_cast<uint8_t>(value);
        if (*p == '\0') return part == 4;
        if (*p != '.') return false;
        digits = value = 0;
    }
}

// One DNS entry of the certificate against the host name (both compared
// without regard to ASCII case).  "*." as the whole first label matches
// exactly one label, and only below a name of two labels or more.
bool DnsEntryMatches(const wchar_t* entry, const char* host) {
    char pattern[256];
    size_t n = 0;
    for (; entry[n] != L'\0'; ++n) {
        // Keeps one place for the terminator, so an entry of 255 characters fits and one of 256 is
        // refused rather than cut short. Characters above 0x7e are refused because the narrowing
        // cast below would change them.
        if (n + 1 >= sizeof pattern || entry[n] > 0x7e) return false;
        pattern[n] = static_cast<char>(entry[n]);
    }
    pattern[n] = '\0';
    if (pattern[0] == '*' && pattern[1] == '.') {
        const char* rest = pattern + 2;
        // "*.com" leaves "com", which has no dot, so a wildcard directly over a top-level name
        // matches nothing.
        if (std::strchr(rest, '.') == nullptr) return false;
        const char* dot = std::strchr(host, '.');
        return dot != nullptr && dot != host && EqualNoCase(dot + 1, std::strlen(dot + 1), rest);
    }
    if (std::strchr(pattern, '*') != nullptr) return false;
    return EqualNoCase(host, std::strlen(host), pattern);
}

// The system reports one code for both ends of the validity period; comparing the clock with the
// start date tells which message fits.
bool IsNotYetValid(PCCERT_CONTEXT certificate) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return CompareFileTime(&now, &certificate->pCertInfo->NotBefore) < 0;
}

// The text for a chain's trust status (some error bit set).
void ChainStatusText(DWORD status, PCCERT_CONTEXT leaf, char* why, size_t whySize) {
    // Several bits can be set at once and the first branch that fits gives the text, so an expired
    // certificate from an unknown root is reported as an unknown issuer.
    if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC))
        std::snprintf(why, whySize, "TLS certificate from an unknown issuer");
    else if (status & CERT_TRUST_IS_NOT_TIME_VALID)
        std::snprintf(why, whySize, "%s", IsNotYetValid(leaf) ? "TLS certificate not yet valid" : "TLS certificate expired");
    else if (status & CERT_TRUST_IS_REVOKED)
        std::snprintf(why, whySize, "TLS certificate refused: revoked");
    else if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        std::snprintf(why, whySize, "TLS certificate refused: not for server authentication");
    else if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        std::snprintf(why, whySize, "TLS certificate refused: bad signature");
    else
        std::snprintf(why, whySize, "TLS certificate refused: chain status 0x%08lx", static_cast<unsigned long>(status));
}

// The casts are needed because the CERT_E and CRYPT_E constants are signed HRESULTs, while the
// policy status holds its error as a DWORD.
void PolicyErrorText(DWORD error, PCCERT_CONTEXT leaf, char* why, size_t whySize) {
    switch (error) {
        case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
            std::snprintf(why, whySize, "TLS certificate for another name");
            break;
        case static_cast<DWORD>(CERT_E_EXPIRED):
            std::snprintf(why, whySize, "%s",
                          IsNotYetValid(leaf) ? "TLS certificate not yet valid" : "TLS certificate expired");
            break;
        case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
        case static_cast<DWORD>(CERT_E_UNTRUSTEDCA):
        case static_cast<DWORD>(CERT_E_CHAINING):
            std::snprintf(why, whySize, "TLS certificate from an unknown issuer");
            break;
        case static_cast<DWORD>(CERT_E_WRONG_USAGE):
            std::snprintf(why, whySize, "TLS certificate refused: not for server authentication");
            break;
        case static_cast<DWORD>(CRYPT_E_REVOKED):
            std::snprintf(why, whySize, "TLS certificate refused: revoked");
            break;
        default:
            std::snprintf(why, whySize, "TLS certificate refused: policy error 0x%08lx",
                          static_cast<unsigned long>(error));
    }
}

}  // namespace

bool ReadServerIdentity(const char* server, ServerIdentity* identity) {
    *identity = ServerIdentity{};
    if (server == nullptr || *server == '\0') return false;
    plat::NetAddress v6;
    // IPv6 text is tried first, since the later branches would otherwise take it for a host name.
    if (ReadIpv6Host(server, &v6)) {
        identity->addressLength = 16;
        std::memcpy(identity->address, v6.bytes, 16);
        return true;
    }
    if (IsDottedText(server)) {
        if (!ReadDottedAddress(server, identity->address)) return false;
        identity->addressLength = 4;
        return true;
    }
    size_t length = std::strlen(server);
    // "example.com." and "example.com" name the same host, but certificate entries are compared
    // without the final dot.
    if (length > 0 && server[length - 1] == '.') --length;  // the root's dot
    if (length == 0 || length >= sizeof identity->name) return false;
    std::memcpy(identity->name, server, length);
    identity->name[length] = '\0';
    return true;
}

// Only the subject alternative names count: a certificate without that extension matches nothing,
// whatever its subject says.
bool CertificateNames(PCCERT_CONTEXT certificate, const ServerIdentity& identity) {
    PCERT_EXTENSION extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                                  certificate->pCertInfo->rgExtension);
    if (extension == nullptr) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    bool matched = false;
    for (DWORD i = 0; i < names->cAltEntry && !matched; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        // An address is compared only with address entries and a name only with DNS entries. The
        // length test comes before memcmp, so 4 bytes are never compared with a 16-byte entry.
        if (identity.addressLength > 0) {
            matched = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                      entry.IPAddress.cbData == static_cast<DWORD>(identity.addressLength) &&
                      std::memcmp(entry.IPAddress.pbData, identity.address, entry.IPAddress.cbData) == 0;
        } else {
            matched = entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && entry.pwszDNSName != nullptr &&
                      DnsEntryMatches(entry.pwszDNSName, identity.name);
        }
    }
    // CRYPT_DECODE_ALLOC_FLAG made the decoder allocate the list, which the caller must release
    // with LocalFree; the loop therefore ends through its condition instead of returning early.
    LocalFree(names);
    return matched;
}

// On false the reason is in why; on true why is left untouched.
bool CheckServerCertificate(PCCERT_CONTEXT certificate, const TrustSource& trust, const ServerIdentity& identity,
                            char* why, size_t whySize) {
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificates the server sent (its intermediates) are in the
    // leaf's own store.
    if (!CertGetCertificateChain(trust.chainEngine, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr,
                                 &chain)) {
        std::snprintf(why, whySize, "TLS certificate refused: no chain (error %lu)",
                      static_cast<unsigned long>(GetLastError()));
        return false;
    }
    bool trusted = false;
    // A successful call above means only that a chain was built; whether it is trusted is told by
    // these bits, and a single one refuses the certificate.
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    if (status != CERT_TRUST_NO_ERROR) {
        ChainStatusText(status, certificate, why, whySize);
    } else if (!CertificateNames(certificate, identity)) {
        std::snprintf(why, whySize, "TLS certificate for another name");
    } else {
        // The system's SSL policy on top; the name is given to it as a host
        // name only (it does not match addresses, which were matched above).
        wchar_t wideName[256] = L"";
        // Stops at 255 characters, so the zero-filled array stays terminated. For an address the
        // name is empty and nothing is copied.
        for (size_t i = 0; identity.name[i] != '\0' && i + 1 < 256; ++i)
            wideName[i] = static_cast<unsigned char>(identity.name[i]);
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.fdwChecks = identity.addressLength > 0 ? kIgnoreNameFlag : 0;
        ssl.pwszServerName = identity.addressLength > 0 ? nullptr : wideName;
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS verdict{};
        verdict.cbSize = sizeof verdict;
        // The return value says only whether the policy could be evaluated; its judgement is in
        // verdict.dwError, so both must be good before trusted is set.
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &verdict))
            std::snprintf(why, whySize, "TLS certificate refused: policy check failed");
        else if (verdict.dwError != 0)
            PolicyErrorText(verdict.dwError, certificate, why, whySize);
        else
            trusted = true;
    }
    CertFreeCertificateChain(chain);
    return trusted;
}

}  // namespace pelko::net::win32
