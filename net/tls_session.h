// TLS beneath PSocket's transport: a client session per socket, kept in a
// table beside the object (as the event-window table is), so that PSocket's
// layout does not change and a plain connection runs exactly as before.
//
// The transport sends and receives through TransportSend/TransportRecv: on a
// socket without a session they are the platform's Send and Recv; on one
// with a session they carry the bytes through the system's TLS library
// (OpenSSL here, with a BIO of our own; Schannel in the Windows build, in
// net/win32/), whose records travel over the platform's socket calls, so the
// event selection, its re-enabling rules and the pumping waits work
// unchanged.
// Both behave like non-blocking socket calls: a count, 0 when the peer has
// closed, or -1 with the error number for LastSocketError() (10035 when the
// call would block).
//
// Verification is always on: the chain against the system's store (OpenSSL's
// default paths, so SSL_CERT_FILE and SSL_CERT_DIR are honoured; on Windows
// the system's root store) or, when
// PELKO_CA_FILE names a file, against that file instead; the server's host
// name (or IP address) is checked; TLS 1.2 is the lowest version offered.
#ifndef PELKO_NET_TLS_SESSION_H
#define PELKO_NET_TLS_SESSION_H

#include <cstddef>

#include "platform/socket_api.h"

namespace pelko::net {

// How a server field asks for TLS.
enum class TlsMode { None, StartTls, Implicit };

// Cuts a last field "starttls" or "tls" (any case) off a server field:
// the text after its last tab (or, without a tab, its last ':') when that
// text is one of the two words, or the whole field when it is.  Returns the
// mode it named (None when the field had neither; the field is then left
// as it was).
TlsMode CutTlsModeField(char* field);

// The environment variable that names a CA file to trust instead of the
// system's store.
constexpr const char kCaFileVariable[] = "PELKO_CA_FILE";

// Result of a handshake step.
enum class TlsStep { Done, WantRead, WantWrite, Failed };

// Starts a client session on a connected socket for `serverName` (a host
// name, or a dotted IPv4 address, which is then the name checked).  With
// `resumeFrom`, a socket that has a session already, that session is offered
// for resumption (FTP data connections must resume the control
// connection's).  False with the reason in `why` (at least 64 bytes).
bool BeginTls(platform::SocketHandle socket, const char* serverName, platform::SocketHandle resumeFrom,
              char* why, size_t whySize);
// One step of the handshake of the socket's session.  On Failed the reason
// is in `why`; the session stays until EndTls.
TlsStep ContinueTls(platform::SocketHandle socket, char* why, size_t whySize);
// True when the socket has a session (established or not).
bool HasTls(platform::SocketHandle socket);
// Sends a close notification when it can go out at once and frees the
// socket's session; nothing for a socket without one.
void EndTls(platform::SocketHandle socket);
// Sends the close notification only; the session stays for reading.
void SendTlsCloseNotify(platform::SocketHandle socket);

long TransportSend(platform::SocketHandle socket, const void* data, size_t length);
long TransportRecv(platform::SocketHandle socket, void* buffer, size_t length, int flags = 0);
// Their results besides a count, as the platform's socket calls give them.
constexpr long kSocketCallFailed = -1;     // the error number in LastSocketError()
constexpr long kSocketCallPeerClosed = 0;  // TransportRecv: the peer has closed

}  // namespace pelko::net

#endif
