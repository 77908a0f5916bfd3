#include "net/tls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "net/tls_session_table.h"
#include "platform/file.h"

namespace plat = pelko::platform;

namespace pelko::net {

namespace {

// ---- The BIO: OpenSSL's records over the platform's socket calls ---------

int BioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    auto socket = static_cast<plat::SocketHandle>(reinterpret_cast<uintptr_t>(BIO_get_data(bio)));
    long n = plat::Send(socket, data, static_cast<size_t>(length));
    if (n < 0 && plat::LastSocketError() == plat::kErrWouldBlock) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int BioRead(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    auto socket = static_cast<plat::SocketHandle>(reinterpret_cast<uintptr_t>(BIO_get_data(bio)));
    long n = plat::Recv(socket, buffer, static_cast<size_t>(length));
    if (n < 0 && plat::LastSocketError() == plat::kErrWouldBlock) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pelko socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioControl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

// ---- Contexts: one per trust source, made on first use -----------------

struct ContextCache {
    std::mutex mutex;
    std::map<std::string, SSL_CTX*> contexts;  // by CA file, or by OpenSSL's variables
};

ContextCache& Contexts() {
    static ContextCache* cache = new ContextCache;  // never destroyed: may be used at exit
    return *cache;
}

int KeepNewSession(SSL* ssl, SSL_SESSION* session);

// A CA bundle larger than this is not one: the system's whole store is a
// few hundred kilobytes.
constexpr int64_t kCaFileLimit = 32 << 20;

// Trusts the certificates (and revocation lists) of a PEM file.  The file
// is opened without blocking and read only when it is a regular file of
// bounded size, so a FIFO, a device or a folder named by the setting fails
// at once instead of holding the handshake past every time-out.  At least
// one certificate is needed.
bool LoadCaFile(SSL_CTX* ctx, const char* name) {
    plat::File file(plat::OpenFile(name, plat::kAccessRead, plat::Disposition::OpenExisting));
    if (!file.valid() || !plat::IsPlainFile(file.get())) return false;
    int64_t size = plat::FileSize(file.get());
    if (size <= 0 || size > kCaFileLimit) return false;
    std::string text(static_cast<size_t>(size), '\0');
    size_t filled = 0;
    while (filled < text.size()) {
        long n = plat::ReadFile(file.get(), &text[filled], text.size() - filled);
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(filled)), BIO_free);
    if (!bio) return false;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    if (infos == nullptr) return false;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    int certificates = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++certificates;
        if (info->crl != nullptr) X509_STORE_add_crl(store, info->crl);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return certificates > 0;
}

SSL_CTX* MakeContext(const std::string& caFile, char* why, size_t whySize) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        std::snprintf(why, whySize, "TLS not available");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Servers that close without a close notification are common; every
    // protocol here ends its data explicitly (dot line, reply), so such an
    // end reads as a close by the peer, not as an error.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The transport retries an unfinished write from its own send buffer,
    // which may have moved and grown since.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, KeepNewSession);
    bool loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx) == 1 : LoadCaFile(ctx, caFile.c_str());
    if (!loaded) {
        std::snprintf(why, whySize, "TLS CA file cannot be read");
        SSL_CTX_free(ctx);
        ERR_clear_error();
        return nullptr;
    }
    return ctx;
}

// The context for the trust source in force now (PELKO_CA_FILE or the
// system's store).
SSL_CTX* CurrentContext(char* why, size_t whySize) {
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    std::string caFile = variable(kCaFileVariable);
    // The system's store is read where OpenSSL's variables point when the
    // context is made: a change of them makes a new context.
    std::string key = caFile.empty() ? "\n" + variable("SSL_CERT_FILE") + "\n" + variable("SSL_CERT_DIR") : caFile;
    ContextCache& cache = Contexts();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.contexts.find(key);
    if (found != cache.contexts.end()) return found->second;
    SSL_CTX* ctx = MakeContext(caFile, why, whySize);
    if (ctx != nullptr) cache.contexts.emplace(key, ctx);
    return ctx;
}

// ---- The table of sessions -------------------------------------------------

struct Session {
    plat::SocketHandle socket;
    SSL* ssl;
    bool established;
    // A data connection's control connection (whose session it resumed).
    plat::SocketHandle control;
    // On a control connection: the newest session ticket that the server
    // gave it or its data connections, offered to the next data connection.
    // A TLS 1.3 ticket serves one resumption only.
    SSL_SESSION* offer;
};

// Never destroyed: sockets may still end their sessions while the process
// exits.
TlsSessionTable<Session>& Table() {
    static auto* table = new TlsSessionTable<Session>;
    return *table;
}

// What OpenSSL's new-session callback answers: whether the callback kept
// the session (OpenSSL then leaves freeing it to us).
constexpr int kSessionKept = 1;
constexpr int kSessionNotKept = 0;

// OpenSSL's call for every new session a server hands out: kept as the
// offer of the control connection it belongs to.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
    return Table().WithSessions([ssl, session](TlsSessionTable<Session>::List& sessions) {
        Session* own = nullptr;
        for (auto& s : sessions)
            if (s->ssl == ssl) own = s.get();
        if (own == nullptr) return kSessionNotKept;
        Session* keeper = own;
        if (own->control != plat::kInvalidSocket) {
            keeper = nullptr;
            for (auto& s : sessions)
                if (s->socket == own->control) keeper = s.get();
            if (keeper == nullptr) return kSessionNotKept;
        }
        if (keeper->offer != nullptr) SSL_SESSION_free(keeper->offer);
        keeper->offer = session;
        return kSessionKept;
    });
}

// The socket's session, or null.  The pointer stays valid until EndTls of
// that socket, which only the socket's own thread calls.
Session* Find(plat::SocketHandle socket) { return Table().Find(socket); }

// A dotted IPv4 address or an IPv6 address (which alone holds ':'): matched
// against the certificate's IP entries, never sent as a server name.
bool IsAddressLiteral(const char* name) {
    if (*name == '\0') return false;
    if (std::strchr(name, ':') != nullptr) return true;
    for (const char* p = name; *p; ++p)
        if ((*p < '0' || *p > '9') && *p != '.') return false;
    return true;
}

// Why a handshake failed, in words the user can act on.
void FailureText(SSL* ssl, char* why, size_t whySize) {
    long verdict = SSL_get_verify_result(ssl);
    const char* text = nullptr;
    switch (verdict) {
        case X509_V_OK:
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            text = "TLS certificate expired";
            break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            text = "TLS certificate not yet valid";
            break;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            text = "TLS certificate for another name";
            break;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            text = "TLS certificate from an unknown issuer";
            break;
        default:
            std::snprintf(why, whySize, "TLS certificate refused: %s", X509_verify_cert_error_string(verdict));
            ERR_clear_error();
            return;
    }
    if (text != nullptr) {
        std::snprintf(why, whySize, "%s", text);
    } else {
        unsigned long code = ERR_peek_last_error();
        const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
        std::snprintf(why, whySize, "TLS handshake failed%s%s", reason ? ": " : "", reason ? reason : "");
    }
    ERR_clear_error();
}

}  // namespace

bool BeginTls(plat::SocketHandle socket, const char* serverName, plat::SocketHandle resumeFrom, char* why,
              size_t whySize) {
    ERR_clear_error();
    if (!Table().MayBegin(socket, serverName, why, whySize)) return false;
    SSL_CTX* ctx = CurrentContext(why, whySize);
    if (ctx == nullptr) return false;
    SSL* ssl = SSL_new(ctx);
    BIO* bio = ssl != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
    if (bio == nullptr) {
        SSL_free(ssl);
        std::snprintf(why, whySize, "TLS not available");
        return false;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<uintptr_t>(socket)));
    SSL_set_bio(ssl, bio, bio);
    SSL_set_connect_state(ssl);
    // The name checked is the one the caller connected to; an address is
    // matched against the certificate's IP entries, and only a name is sent
    // as the server name indication.
    // Only the subjectAltName entries count: a certificate whose subject
    // names the host but that lists no such name is for no host at all
    // (its common name is never consulted), and a wildcard covers one
    // whole label only.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    bool named = IsAddressLiteral(serverName)
                     ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName) == 1
                     : SSL_set1_host(ssl, serverName) == 1 && SSL_set_tlsext_host_name(ssl, serverName) == 1;
    if (!named) {
        SSL_free(ssl);
        ERR_clear_error();
        std::snprintf(why, whySize, "TLS cannot check the name %.32s", serverName);
        return false;
    }
    Table().Add(std::make_unique<Session>(Session{socket, ssl, false, plat::kInvalidSocket, nullptr}),
                [resumeFrom](TlsSessionTable<Session>::List& sessions, Session& added) {
                    for (auto& s : sessions) {
                        if (resumeFrom == plat::kInvalidSocket || s->socket != resumeFrom) continue;
                        added.control = resumeFrom;
                        // The newest ticket, used up by this offer; without
                        // one, the control connection's own session (TLS 1.2
                        // sessions serve again).
                        SSL_SESSION* offered = s->offer != nullptr ? s->offer : SSL_get1_session(s->ssl);
                        s->offer = nullptr;
                        if (offered != nullptr) {
                            SSL_set_session(added.ssl, offered);
                            SSL_SESSION_free(offered);
                        }
                    }
                });
    return true;
}

TlsStep ContinueTls(plat::SocketHandle socket, char* why, size_t whySize) {
    Session* s = Table().FindStarted(socket, why, whySize);
    if (s == nullptr) return TlsStep::Failed;
    if (s->established) return TlsStep::Done;
    ERR_clear_error();
    int r = SSL_do_handshake(s->ssl);
    if (r == 1) {
        s->established = true;
        return TlsStep::Done;
    }
    switch (SSL_get_error(s->ssl, r)) {
        case SSL_ERROR_WANT_READ:
            return TlsStep::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return TlsStep::WantWrite;
        case SSL_ERROR_SYSCALL:
            if (ERR_peek_error() == 0) {
                std::snprintf(why, whySize, "TLS handshake failed: connection closed");
                return TlsStep::Failed;
            }
            [[fallthrough]];
        default:
            FailureText(s->ssl, why, whySize);
            return TlsStep::Failed;
    }
}

bool HasTls(plat::SocketHandle socket) { return Find(socket) != nullptr; }

void EndTls(plat::SocketHandle socket) {
    std::unique_ptr<Session> session = Table().Take(socket);
    if (session == nullptr) return;
    if (session->offer != nullptr) SSL_SESSION_free(session->offer);
    SSL* ssl = session->ssl;
    if (!session->established) {
        SSL_free(ssl);
        return;
    }
    // One attempt: the close notification goes out when the socket takes it
    // now, and the connection is closed right after in any case.
    ERR_clear_error();
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
}

void SendTlsCloseNotify(plat::SocketHandle socket) {
    Session* s = Find(socket);
    if (s == nullptr || !s->established) return;
    ERR_clear_error();
    SSL_shutdown(s->ssl);
    ERR_clear_error();
}

long TransportSend(plat::SocketHandle socket, const void* data, size_t length) {
    Session* s = Find(socket);
    if (s == nullptr) return plat::Send(socket, data, length);
    if (!s->established) {
        plat::SetLastSocketError(plat::kErrNotConnected);
        return kSocketCallFailed;
    }
    if (length == 0) return 0;  // nothing to send: a count of 0
    int chunk = length > 1u << 30 ? 1 << 30 : static_cast<int>(length);
    ERR_clear_error();
    int n = SSL_write(s->ssl, data, chunk);
    if (n > 0) return n;
    int error = SSL_get_error(s->ssl, n);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
        plat::SetLastSocketError(plat::kErrWouldBlock);
    } else if (!(error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
        // A protocol failure: the connection is no longer usable.  (A
        // socket failure keeps the error number its call left.)
        plat::SetLastSocketError(plat::kErrConnectionAborted);
    }
    ERR_clear_error();
    return kSocketCallFailed;
}

long TransportRecv(plat::SocketHandle socket, void* buffer, size_t length, int flags) {
    Session* s = Find(socket);
    if (s == nullptr) return plat::Recv(socket, buffer, length, flags);
    if (!s->established) {
        // Read events that come during the handshake drive it on: the
        // handshake's own receive keeps the socket's events coming.
        char why[128];
        TlsStep step = ContinueTls(socket, why, sizeof why);
        plat::SetLastSocketError(step == TlsStep::Failed ? plat::kErrConnectionAborted : plat::kErrWouldBlock);
        return kSocketCallFailed;
    }
    if (length == 0) return 0;  // no room: a count of 0
    char* out = static_cast<char*>(buffer);
    int limit = length > 1u << 30 ? 1 << 30 : static_cast<int>(length);
    int total = 0;
    // Everything that can be had now, up to the buffer's end: what OpenSSL
    // keeps of a record must not wait for a socket event that never comes.
    while (total < limit) {
        ERR_clear_error();
        int n = (flags & plat::kRecvPeek) ? SSL_peek(s->ssl, out + total, limit - total)
                                          : SSL_read(s->ssl, out + total, limit - total);
        if (n > 0) {
            total += n;
            if (flags & plat::kRecvPeek) break;
            continue;
        }
        int error = SSL_get_error(s->ssl, n);
        if (total > 0) break;  // the count first; the state is met again by the next call
        if (error == SSL_ERROR_ZERO_RETURN) return kSocketCallPeerClosed;
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            plat::SetLastSocketError(plat::kErrWouldBlock);
        } else if (!(error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
            // A protocol failure (a socket failure keeps its own number).
            plat::SetLastSocketError(plat::kErrConnectionAborted);
        }
        ERR_clear_error();
        return kSocketCallFailed;
    }
    return total;
}

}  // namespace pelko::net
