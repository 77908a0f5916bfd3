#define SCHANNEL_USE_BLACKLISTS
#include "net/win32/trust_source.h"

#include <subauth.h>
#include <schannel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/tls_session.h"
#include "platform/file.h"

namespace plat = pelko::platform;

namespace pelko::net::win32 {

namespace {

// A CA bundle larger than this is no CA file (the system's whole bundle is
// a few hundred kilobytes).
constexpr int64_t kMaxCaFileBytes = 16 * 1024 * 1024;

// The file's bytes; false when it is missing, not a regular file (a FIFO or
// a device is refused at once, never waited on), too large or unreadable.
// The kind is looked up by name before anything is opened, so that no open
// can wait for a pipe's other end; the handle is checked again after the
// open, for a name that changed in between.
bool ReadCaFile(const std::string& path, std::string& bytes) {
    if (plat::GetPathKind(path.c_str()) != plat::PathKind::File) return false;
    plat::File file(plat::OpenFile(path.c_str(), plat::kAccessRead, plat::Disposition::OpenExisting));
    if (!file.valid() || !plat::IsPlainFile(file.get())) return false;
    int64_t size = plat::FileSize(file.get());
    if (size <= 0 || size > kMaxCaFileBytes) return false;
    bytes.resize(static_cast<size_t>(size));
    size_t held = 0;
    while (held < bytes.size()) {
        long n = plat::ReadFile(file.get(), &bytes[held], bytes.size() - held);
        if (n <= 0) break;
        held += static_cast<size_t>(n);
    }
    bytes.resize(held);
    return held > 0;
}

// Adds every certificate of a PEM file (each "BEGIN CERTIFICATE" block), or
// the one certificate of a DER file, to `store`; the count added.
int AddCertificates(HCERTSTORE store, const std::string& bytes) {
    static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
    static const char kEnd[] = "-----END CERTIFICATE-----";
    int added = 0;
    if (bytes.find(kBegin) == std::string::npos) {
        if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                             reinterpret_cast<const BYTE*>(bytes.data()),
                                             static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_USE_EXISTING,
                                             nullptr))
            ++added;
        return added;
    }
    std::vector<BYTE> der;
    for (size_t at = bytes.find(kBegin); at != std::string::npos; at = bytes.find(kBegin, at)) {
        size_t end = bytes.find(kEnd, at);
        if (end == std::string::npos) break;
        end += sizeof kEnd - 1;
        DWORD size = 0;
        const char* block = bytes.data() + at;
        DWORD length = static_cast<DWORD>(end - at);
        if (CryptStringToBinaryA(block, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr) &&
            size > 0) {
            der.resize(size);
            if (CryptStringToBinaryA(block, length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
                CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), size,
                                                 CERT_STORE_ADD_USE_EXISTING, nullptr))
                ++added;
        }
        at = end;
    }
    return added;
}

// The credential: outbound, no client certificate, the server checked by
// the engine itself (manual validation: the provider's own check is not
// relied on), TLS 1.2 and newer.  The newer credential form is tried first
// (Windows offers TLS 1.3 only through it); a system without it takes the
// older one, which names the enabled versions instead.
bool AcquireCredential(CredHandle* credential) {
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    TimeStamp expiry;
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols =
        SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    wchar_t package[] = UNISP_NAME_W;
    if (AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr, nullptr,
                                  credential, &expiry) == SEC_E_OK)
        return true;
    SCHANNEL_CRED classic{};
    classic.dwVersion = SCHANNEL_CRED_VERSION;
    classic.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    classic.dwFlags = flags;
    return AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &classic, nullptr, nullptr,
                                     credential, &expiry) == SEC_E_OK;
}

// The chain engine whose only trust anchors are `roots`.  The structure's
// size is the Windows 7 one (up to the exclusive stores): systems that do
// not know the later members refuse a larger size.
bool MakeChainEngine(HCERTSTORE roots, HCERTCHAINENGINE* engine) {
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = static_cast<DWORD>(offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) +
                                       sizeof config.hExclusiveTrustedPeople);
    config.hExclusiveRoot = roots;
    return CertCreateCertificateChainEngine(&config, engine) != FALSE;
}

struct TrustCache {
    std::mutex mutex;
    std::map<std::string, TrustSource*> sources;  // by CA file ("" for the system store)
};

TrustCache& Cache() {
    static TrustCache* cache = new TrustCache;  // never destroyed: may be used at exit
    return *cache;
}

TrustSource* MakeTrustSource(const std::string& caFile, char* why, size_t whySize) {
    auto source = new TrustSource;
    if (!caFile.empty()) {
        std::string bytes;
        source->roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
        if (source->roots == nullptr || !ReadCaFile(caFile, bytes) || AddCertificates(source->roots, bytes) == 0) {
            std::snprintf(why, whySize, "TLS CA file cannot be read");
            if (source->roots != nullptr) CertCloseStore(source->roots, 0);
            delete source;
            return nullptr;
        }
        if (!MakeChainEngine(source->roots, &source->chainEngine)) {
            std::snprintf(why, whySize, "TLS not available: no certificate chain engine");
            CertCloseStore(source->roots, 0);
            delete source;
            return nullptr;
        }
    }
    if (!AcquireCredential(&source->credential)) {
        std::snprintf(why, whySize, "TLS not available: the system's TLS provider refused the credential");
        if (source->chainEngine != nullptr) CertFreeCertificateChainEngine(source->chainEngine);
        if (source->roots != nullptr) CertCloseStore(source->roots, 0);
        delete source;
        return nullptr;
    }
    return source;
}

}  // namespace

const TrustSource* CurrentTrustSource(char* why, size_t whySize) {
    const char* value = std::getenv(kCaFileVariable);
    std::string caFile = value != nullptr ? value : "";
    TrustCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.sources.find(caFile);
    if (found != cache.sources.end()) return found->second;
    // A source that could not be made is not kept: the next handshake reads
    // the file again.
    TrustSource* source = MakeTrustSource(caFile, why, whySize);
    if (source != nullptr) cache.sources.emplace(caFile, source);
    return source;
}

}  // namespace pelko::net::win32
