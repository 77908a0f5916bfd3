// The transport's TLS session on Windows, through the system's TLS provider
// (Schannel, reached through SSPI in secur32.dll).  The provider only turns
// bytes into tokens and records; every byte travels over the platform's own
// socket calls, so the event selection, its re-enabling rules, the pumping
// waits and their time-outs work as they do on a plain connection, and
// STARTTLS upgrades the connection in place.
//
// The server is checked by the engine itself (net/win32/certificate_check),
// as soon as its certificate has arrived and before the client's next
// handshake flight goes out: a refused server never gets the key exchange.
// Versions below TLS 1.2 are refused by the engine too, whatever the
// provider offered.  Connections under one trust source share one
// credential handle, and an FTP data connection names the control
// connection's host, so that the provider can resume the control
// connection's session.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/tls_session.h"
#include "net/tls_session_table.h"
#include "net/win32/certificate_check.h"
#include "net/win32/trust_source.h"

#include <schannel.h>

namespace plat = pelko::platform;
namespace win32 = pelko::net::win32;

namespace pelko::net {

namespace {

constexpr size_t kRecordHeaderBytes = 5;
// The largest protected record TLS allows (2^14 bytes of data and 2048 of
// expansion) after its header.
constexpr size_t kMaxRecordBody = 16384 + 2048;
// The room a receive is given: each socket call is costly under Wine (a
// round trip to its server), so a stream of records is taken in large
// receives, never less than one whole record.
constexpr size_t kReceiveRoom = 256 * 1024;
constexpr size_t kMinReceive = 16384;
// What a handshake may hold unprocessed (a server's flight with its chain);
// past it the server is not speaking TLS as it should.
constexpr size_t kMaxHandshakeInput = 256 * 1024;
// Plaintext given to one send: records of the provider's largest size each.
constexpr size_t kRecordsPerSend = 4;
// The content type of an alert record.
constexpr unsigned char kAlertRecord = 21;
// Bounds of the loops that drive the handshake and gather received data:
// each round makes progress, so they are never reached by a working peer.
constexpr int kMaxHandshakeRounds = 10000;
constexpr int kMaxReceiveRounds = 100000;

// ReceiveMore's result when `limit` bytes are held unprocessed already;
// its others are those of a socket call (a count, kSocketCallPeerClosed,
// kSocketCallFailed).
constexpr long kReceiveLimitHeld = -2;

// What DecryptRecord did with the bytes held.
enum class RecordStep {
    Taken,       // one whole record was taken (it may have carried no data)
    Incomplete,  // no whole record is held
    Unusable,    // the connection can no longer be used
};

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_USE_SUPPLIED_CREDS |
                                ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_EXTENDED_ERROR;
// The versions accepted, as the provider names the one negotiated.
constexpr DWORD kAcceptedProtocols =
    SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_2_SERVER | SP_PROT_TLS1_3_CLIENT | SP_PROT_TLS1_3_SERVER;

enum class Phase { Handshake, Established, Failed };

struct Session {
    plat::SocketHandle socket = plat::kInvalidSocket;
    const win32::TrustSource* trust = nullptr;
    win32::ServerIdentity identity;
    std::wstring target;  // the server name indication; empty for an address
    CtxtHandle context{};
    bool hasContext = false;
    Phase phase = Phase::Handshake;
    bool certificateChecked = false;
    bool needInput = false;  // the provider asked for more of the server's bytes
    bool closeSent = false;
    bool peerClosed = false;
    char failure[160] = "";
    SecPkgContext_StreamSizes sizes{};
    // Received bytes not yet processed: [inStart, inEnd) of `in`.
    std::vector<char> in;
    size_t inStart = 0, inEnd = 0;
    // Tokens and records still to send: [outStart, size) of `out`; the
    // plaintext count those records carry, taken from the caller once they
    // have left.
    std::vector<char> out;
    size_t outStart = 0;
    size_t outPlain = 0;
    // Decrypted bytes not yet handed out.
    std::vector<char> plain;
    size_t plainStart = 0;

    ~Session() {
        if (hasContext) DeleteSecurityContext(&context);
    }
};

// Never destroyed: sockets may still end their sessions while the process
// exits.
TlsSessionTable<Session>& Table() {
    static auto* table = new TlsSessionTable<Session>;
    return *table;
}

// The socket's session, or null.  The pointer stays valid until EndTls of
// that socket, which only the socket's own thread calls.
Session* Find(plat::SocketHandle socket) { return Table().Find(socket); }

TlsStep Fail(Session& s, char* why, size_t whySize, const char* text) {
    s.phase = Phase::Failed;
    std::snprintf(s.failure, sizeof s.failure, "%s", text);
    std::snprintf(why, whySize, "%s", text);
    return TlsStep::Failed;
}

// Sends what waits in `out`; false when some is left (LastSocketError()
// tells why: 10035 when the socket would block).
bool FlushOut(Session& s) {
    while (s.outStart < s.out.size()) {
        long n = plat::Send(s.socket, s.out.data() + s.outStart, s.out.size() - s.outStart);
        if (n <= 0) {
            if (n == 0) plat::SetLastSocketError(plat::kErrWouldBlock);
            return false;
        }
        s.outStart += static_cast<size_t>(n);
    }
    s.out.clear();
    s.outStart = 0;
    return true;
}

void Queue(Session& s, const void* data, size_t length) {
    if (length == 0) return;
    const char* bytes = static_cast<const char*>(data);
    s.out.insert(s.out.end(), bytes, bytes + length);
}

void FreeTokens(SecBuffer* buffers, int count) {
    for (int i = 0; i < count; ++i)
        if (buffers[i].pvBuffer != nullptr) FreeContextBuffer(buffers[i].pvBuffer);
}

// One receive into `in` (made room for first): the count,
// kSocketCallPeerClosed, kSocketCallFailed with the socket's error, or
// kReceiveLimitHeld.
long ReceiveMore(Session& s, size_t limit) {
    if (s.inStart == s.inEnd) s.inStart = s.inEnd = 0;
    if (s.inEnd - s.inStart >= limit) return kReceiveLimitHeld;
    if (s.in.size() - s.inEnd < kMinReceive) {
        if (s.inStart > 0) {
            std::memmove(s.in.data(), s.in.data() + s.inStart, s.inEnd - s.inStart);
            s.inEnd -= s.inStart;
            s.inStart = 0;
        }
        if (s.in.size() - s.inEnd < kMinReceive) s.in.resize(s.inEnd + kReceiveRoom);
    }
    long n = plat::Recv(s.socket, s.in.data() + s.inEnd, s.in.size() - s.inEnd);
    if (n > 0) s.inEnd += static_cast<size_t>(n);
    return n;
}

// The reason a failing handshake call gives, in words the user can act on.
void HandshakeFailureText(SECURITY_STATUS status, char* text, size_t size) {
    switch (status) {
        case SEC_E_ALGORITHM_MISMATCH:
            std::snprintf(text, size, "TLS handshake failed: no common protocol version or cipher");
            break;
        case SEC_E_UNSUPPORTED_FUNCTION:
            std::snprintf(text, size, "TLS handshake failed: unsupported protocol");
            break;
        case SEC_E_ILLEGAL_MESSAGE:
            std::snprintf(text, size, "TLS handshake failed: the server sent an alert or a broken message");
            break;
        case SEC_E_MESSAGE_ALTERED:
        case SEC_E_DECRYPT_FAILURE:
            std::snprintf(text, size, "TLS handshake failed: a record did not decrypt");
            break;
        case SEC_E_UNTRUSTED_ROOT:
            std::snprintf(text, size, "TLS certificate from an unknown issuer");
            break;
        case SEC_E_CERT_EXPIRED:
            std::snprintf(text, size, "TLS certificate expired");
            break;
        case SEC_E_WRONG_PRINCIPAL:
            std::snprintf(text, size, "TLS certificate for another name");
            break;
        default:
            std::snprintf(text, size, "TLS handshake failed: error 0x%08lx", static_cast<unsigned long>(status));
    }
}

// The negotiated version must be TLS 1.2 or newer; `known` false when the
// provider cannot tell yet.
bool VersionAccepted(Session& s, bool* known) {
    SecPkgContext_ConnectionInfo info{};
    *known = QueryContextAttributesW(&s.context, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK;
    return !*known || (info.dwProtocol & kAcceptedProtocols) != 0;
}

// Checks the server as soon as its certificate is there: true when it is
// not there yet (and `final` is false) or when it passed.
bool CheckServer(Session& s, bool final, char* why, size_t whySize) {
    if (s.certificateChecked) {
        bool known;
        if (final && (!VersionAccepted(s, &known) || !known)) {
            Fail(s, why, whySize, "TLS handshake failed: protocol version below TLS 1.2");
            return false;
        }
        return true;
    }
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesW(&s.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
        certificate == nullptr) {
        if (!final) return true;
        Fail(s, why, whySize, "TLS handshake failed: the server sent no certificate");
        return false;
    }
    bool known = false;
    bool passed = VersionAccepted(s, &known) && (known || !final);
    char reason[160] = "TLS handshake failed: protocol version below TLS 1.2";
    if (passed) passed = win32::CheckServerCertificate(certificate, *s.trust, s.identity, reason, sizeof reason);
    CertFreeCertificateContext(certificate);
    s.certificateChecked = true;
    if (!passed) Fail(s, why, whySize, reason);
    return passed;
}

// One call of the provider's handshake over what `in` holds.  Its tokens
// are queued for sending only after the server passed the checks.
TlsStep HandshakeCall(Session& s, char* why, size_t whySize) {
    SecBuffer inBuffers[2] = {{static_cast<ULONG>(s.inEnd - s.inStart), SECBUFFER_TOKEN, s.in.data() + s.inStart},
                              {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, inBuffers};
    SecBuffer outBuffers[3] = {
        {0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 3, outBuffers};
    ULONG attributes = 0;
    TimeStamp expiry;
    CredHandle credential = s.trust->credential;
    const bool first = !s.hasContext;
    SECURITY_STATUS status = InitializeSecurityContextW(
        &credential, first ? nullptr : &s.context, s.target.empty() ? nullptr : &s.target[0], kContextFlags, 0, 0,
        first ? nullptr : &inDesc, 0, first ? &s.context : nullptr, &outDesc, &attributes, &expiry);
    if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) s.hasContext = true;
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
        FreeTokens(outBuffers, 3);
        s.needInput = true;
        return TlsStep::WantRead;
    }
    if (!first && status != SEC_I_INCOMPLETE_CREDENTIALS) {
        // What the call did not use stays for the next one (or, at the end,
        // holds the first protected records).
        if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0 &&
            inBuffers[1].cbBuffer <= s.inEnd - s.inStart)
            s.inStart = s.inEnd - inBuffers[1].cbBuffer;
        else
            s.inStart = s.inEnd = 0;
    }
    TlsStep step = TlsStep::WantRead;
    if (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK || status == SEC_I_INCOMPLETE_CREDENTIALS) {
        const bool final = status == SEC_E_OK;
        if (first || CheckServer(s, final, why, whySize)) {
            Queue(s, outBuffers[0].pvBuffer, outBuffers[0].cbBuffer);
            if (final) {
                if (QueryContextAttributesW(&s.context, SECPKG_ATTR_STREAM_SIZES, &s.sizes) != SEC_E_OK ||
                    s.sizes.cbMaximumMessage == 0)
                    step = Fail(s, why, whySize, "TLS handshake failed: no record sizes");
                else
                    s.phase = Phase::Established;
            }
            // A client certificate was asked for: the next call, over the
            // same bytes, goes on without one.
            s.needInput = status == SEC_I_CONTINUE_NEEDED && s.inStart == s.inEnd;
        } else {
            step = TlsStep::Failed;
        }
    } else {
        // The provider's alert for the server, sent if the socket takes it.
        Queue(s, outBuffers[0].pvBuffer, outBuffers[0].cbBuffer);
        FlushOut(s);
        char text[160];
        HandshakeFailureText(status, text, sizeof text);
        step = Fail(s, why, whySize, text);
    }
    FreeTokens(outBuffers, 3);
    return step;
}

TlsStep Handshake(Session& s, char* why, size_t whySize) {
    // Bounded: each round sends, receives or hands the provider new bytes.
    for (int rounds = 0; rounds < kMaxHandshakeRounds; ++rounds) {
        if (s.phase == Phase::Failed) {
            std::snprintf(why, whySize, "%s", s.failure);
            return TlsStep::Failed;
        }
        if (!FlushOut(s)) {
            if (plat::LastSocketError() == plat::kErrWouldBlock) return TlsStep::WantWrite;
            return Fail(s, why, whySize, "TLS handshake failed: connection closed");
        }
        if (s.phase == Phase::Established) return TlsStep::Done;
        if (s.needInput) {
            long n = ReceiveMore(s, kMaxHandshakeInput);
            if (n == kSocketCallFailed && plat::LastSocketError() == plat::kErrWouldBlock) return TlsStep::WantRead;
            if (n == kReceiveLimitHeld) return Fail(s, why, whySize, "TLS handshake failed: handshake message too large");
            if (n == kSocketCallPeerClosed || n == kSocketCallFailed)
                return Fail(s, why, whySize, "TLS handshake failed: connection closed");
            s.needInput = false;
        }
        if (HandshakeCall(s, why, whySize) == TlsStep::Failed) return TlsStep::Failed;
    }
    return Fail(s, why, whySize, "TLS handshake failed: no progress");
}

// Decrypts the next whole record of `in` into `plain`.
RecordStep DecryptRecord(Session& s) {
    size_t held = s.inEnd - s.inStart;
    if (held < kRecordHeaderBytes) return RecordStep::Incomplete;
    unsigned char* record = reinterpret_cast<unsigned char*>(s.in.data() + s.inStart);
    size_t body = (static_cast<size_t>(record[3]) << 8) | record[4];
    if (body > kMaxRecordBody) return RecordStep::Unusable;
    if (held < kRecordHeaderBytes + body) return RecordStep::Incomplete;
    const size_t length = kRecordHeaderBytes + body;
    const bool alert = record[0] == kAlertRecord;
    SecBuffer buffers[4] = {{static_cast<ULONG>(length), SECBUFFER_DATA, record},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = DecryptMessage(&s.context, &desc, 0, nullptr);
    s.inStart += length;
    if (status == SEC_I_CONTEXT_EXPIRED) {
        s.peerClosed = true;
        return RecordStep::Taken;
    }
    if (status == SEC_I_RENEGOTIATE) {
        // Only TLS 1.3 has messages after the handshake (session tickets);
        // a TLS 1.2 server asking for a new handshake is refused, as a new
        // handshake could bring another certificate.
        SecPkgContext_ConnectionInfo info{};
        if (QueryContextAttributesW(&s.context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK ||
            (info.dwProtocol & (SP_PROT_TLS1_3_CLIENT | SP_PROT_TLS1_3_SERVER)) == 0)
            return RecordStep::Unusable;
        char ignored[160];
        s.needInput = false;
        if (HandshakeCall(s, ignored, sizeof ignored) == TlsStep::Failed) return RecordStep::Unusable;
        // The provider wants more of the message: the handshake loop takes
        // the next bytes until it is done.
        if (s.needInput) s.phase = Phase::Handshake;
        return RecordStep::Taken;
    }
    if (status != SEC_E_OK) {
        // After our close notification what the server still sends is only
        // drained, never a failure.
        return s.closeSent ? RecordStep::Taken : RecordStep::Unusable;
    }
    size_t produced = 0;
    for (SecBuffer& b : buffers) {
        if (b.BufferType != SECBUFFER_DATA || b.cbBuffer == 0) continue;
        const char* data = static_cast<const char*>(b.pvBuffer);
        if (s.plainStart == s.plain.size()) {
            s.plain.clear();
            s.plainStart = 0;
        }
        s.plain.insert(s.plain.end(), data, data + b.cbBuffer);
        produced += b.cbBuffer;
    }
    // An alert that decrypts to nothing is the close notification (the
    // provider under Wine reports it so, where Windows says "expired").
    if (alert && produced == 0) s.peerClosed = true;
    return RecordStep::Taken;
}

// Encrypts `length` bytes (at most the provider's largest record) into
// records queued in `out`; false when the provider refused.
bool EncryptInto(Session& s, const char* data, size_t length) {
    const size_t at = s.out.size();
    const size_t header = s.sizes.cbHeader, trailer = s.sizes.cbTrailer;
    s.out.resize(at + header + length + trailer);
    char* base = s.out.data() + at;
    std::memcpy(base + header, data, length);
    SecBuffer buffers[4] = {{static_cast<ULONG>(header), SECBUFFER_STREAM_HEADER, base},
                            {static_cast<ULONG>(length), SECBUFFER_DATA, base + header},
                            {static_cast<ULONG>(trailer), SECBUFFER_STREAM_TRAILER, base + header + length},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    if (EncryptMessage(&s.context, 0, &desc, 0) != SEC_E_OK) {
        s.out.resize(at);
        return false;
    }
    // The trailer may come out shorter than its most.
    s.out.resize(at + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    return true;
}

// Queues the close notification once: the provider's shutdown token.
void QueueCloseNotify(Session& s) {
    if (s.phase != Phase::Established || s.closeSent) return;
    s.closeSent = true;
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof shutdown, SECBUFFER_TOKEN, &shutdown};
    SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
    if (ApplyControlToken(&s.context, &controlDesc) != SEC_E_OK) return;
    SecBuffer token = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc tokenDesc = {SECBUFFER_VERSION, 1, &token};
    ULONG attributes = 0;
    TimeStamp expiry;
    CredHandle credential = s.trust->credential;
    SECURITY_STATUS status =
        InitializeSecurityContextW(&credential, &s.context, s.target.empty() ? nullptr : &s.target[0], kContextFlags,
                                   0, 0, nullptr, 0, nullptr, &tokenDesc, &attributes, &expiry);
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) Queue(s, token.pvBuffer, token.cbBuffer);
    FreeTokens(&token, 1);
}

}  // namespace

bool BeginTls(plat::SocketHandle socket, const char* serverName, plat::SocketHandle resumeFrom, char* why,
              size_t whySize) {
    if (!Table().MayBegin(socket, serverName, why, whySize)) return false;
    auto session = std::make_unique<Session>();
    session->socket = socket;
    if (!win32::ReadServerIdentity(serverName, &session->identity)) {
        std::snprintf(why, whySize, "TLS cannot check the name %.32s", serverName);
        return false;
    }
    // Only a name is sent as the server name indication, never an address.
    for (const char* p = session->identity.name; *p; ++p)
        session->target.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    // A data connection takes its control connection's credential (whatever
    // PELKO_CA_FILE says meanwhile), so that its session can be resumed.
    if (Session* control = Find(resumeFrom)) session->trust = control->trust;
    if (session->trust == nullptr) session->trust = win32::CurrentTrustSource(why, whySize);
    if (session->trust == nullptr) return false;
    Table().Add(std::move(session));
    return true;
}

TlsStep ContinueTls(plat::SocketHandle socket, char* why, size_t whySize) {
    Session* s = Table().FindStarted(socket, why, whySize);
    if (s == nullptr) return TlsStep::Failed;
    return Handshake(*s, why, whySize);
}

bool HasTls(plat::SocketHandle socket) { return Find(socket) != nullptr; }

void EndTls(plat::SocketHandle socket) {
    std::unique_ptr<Session> session = Table().Take(socket);
    if (session == nullptr) return;
    // One attempt: the close notification goes out when the socket takes it
    // now, and the connection is closed right after in any case.
    if (session->phase == Phase::Established && session->outStart == session->out.size()) {
        QueueCloseNotify(*session);
        FlushOut(*session);
    }
}

void SendTlsCloseNotify(plat::SocketHandle socket) {
    Session* s = Find(socket);
    if (s == nullptr || s->phase != Phase::Established) return;
    QueueCloseNotify(*s);
    FlushOut(*s);
}

long TransportSend(plat::SocketHandle socket, const void* data, size_t length) {
    Session* s = Find(socket);
    if (s == nullptr) return plat::Send(socket, data, length);
    if (s->phase == Phase::Handshake && s->sizes.cbMaximumMessage != 0) {
        // A message after the handshake (TLS 1.3) still being read: its
        // bytes may be here already; until it is done nothing is sent.
        char why[160];
        if (Handshake(*s, why, sizeof why) != TlsStep::Done && s->phase == Phase::Handshake) {
            plat::SetLastSocketError(plat::kErrWouldBlock);
            return kSocketCallFailed;
        }
    }
    if (s->phase != Phase::Established || s->closeSent) {
        plat::SetLastSocketError(s->phase == Phase::Failed ? plat::kErrConnectionAborted : plat::kErrNotConnected);
        return kSocketCallFailed;
    }
    if (length == 0) return 0;
    // Records of an earlier call still leaving: the caller offers the same
    // bytes again, and they count as taken once their records are out.
    if (s->outStart < s->out.size() || s->outPlain > 0) {
        if (!FlushOut(*s)) return kSocketCallFailed;
        size_t taken = s->outPlain < length ? s->outPlain : length;
        s->outPlain = 0;
        return static_cast<long>(taken);
    }
    const size_t most = s->sizes.cbMaximumMessage;
    size_t chunk = length < most * kRecordsPerSend ? length : most * kRecordsPerSend;
    const char* bytes = static_cast<const char*>(data);
    for (size_t at = 0; at < chunk; at += most) {
        if (!EncryptInto(*s, bytes + at, chunk - at < most ? chunk - at : most)) {
            s->out.clear();
            s->outStart = 0;
            s->phase = Phase::Failed;
            plat::SetLastSocketError(plat::kErrConnectionAborted);
            return kSocketCallFailed;
        }
    }
    if (FlushOut(*s)) return static_cast<long>(chunk);
    // Part of the records is still to go: they leave on the next call, which
    // then reports these bytes as taken.
    if (plat::LastSocketError() == plat::kErrWouldBlock) s->outPlain = chunk;
    return kSocketCallFailed;
}

long TransportRecv(plat::SocketHandle socket, void* buffer, size_t length, int flags) {
    Session* s = Find(socket);
    if (s == nullptr) return plat::Recv(socket, buffer, length, flags);
    if (s->phase != Phase::Established) {
        // Read events that come during the handshake drive it on: the
        // handshake's own receive keeps the socket's events coming.
        char why[160];
        TlsStep step = s->phase == Phase::Failed ? TlsStep::Failed : Handshake(*s, why, sizeof why);
        plat::SetLastSocketError(step == TlsStep::Failed ? plat::kErrConnectionAborted : plat::kErrWouldBlock);
        return kSocketCallFailed;
    }
    if (length == 0) return 0;
    const bool peek = (flags & plat::kRecvPeek) != 0;
    char* out = static_cast<char*>(buffer);
    size_t total = 0;
    // Everything that can be had now, up to the buffer's end: what is held
    // of a record must not wait for a socket event that never comes.
    for (int rounds = 0; rounds < kMaxReceiveRounds; ++rounds) {
        size_t available = s->plain.size() - s->plainStart;
        if (available > 0) {
            size_t k = available < length - total ? available : length - total;
            std::memcpy(out + total, s->plain.data() + s->plainStart, k);
            total += k;
            if (peek) return static_cast<long>(total);
            s->plainStart += k;
            if (total == length) return static_cast<long>(total);
        }
        if (s->peerClosed) return static_cast<long>(total);
        const RecordStep step = DecryptRecord(*s);
        if (step == RecordStep::Taken) continue;
        if (step == RecordStep::Unusable) {
            s->phase = Phase::Failed;
            if (total > 0) return static_cast<long>(total);
            plat::SetLastSocketError(plat::kErrConnectionAborted);
            return kSocketCallFailed;
        }
        long n = ReceiveMore(*s, kReceiveRoom);
        if (n > 0) continue;
        if (total > 0) return static_cast<long>(total);  // the state is met again by the next call
        // A server that closes without a close notification: every protocol
        // here ends its data explicitly, so this reads as a close.
        if (n == kSocketCallPeerClosed) return kSocketCallPeerClosed;
        if (n == kReceiveLimitHeld) plat::SetLastSocketError(plat::kErrConnectionAborted);
        return kSocketCallFailed;
    }
    return static_cast<long>(total);
}

}  // namespace pelko::net
