// The named states of a PSocket object and the one place where they change.
//
// `stage` tells how far Connect has come; Wait cancels a pending host
// look-up only while the object is in the look-up stage.  `abortState` tells
// why every further wait of the object fails at once; callers read it
// (PELKO_ABORT_* in pelko.h).  Both keep the values they always had, since
// callers and stored programs may compare them with numbers.  Every change
// of either goes through the two setters below, so that a reader (or a
// breakpoint) finds every transition in one place.
#ifndef PELKO_NET_SOCKET_STATE_H
#define PELKO_NET_SOCKET_STATE_H

#include <cstdint>

#include "pelko.h"

namespace pelko::net {

// PSocket::stage.
constexpr int32_t kStageLookup = 0;      // a host look-up may be pending
constexpr int32_t kStageConnecting = 1;  // a connect was started
constexpr int32_t kStageConnected = 2;   // the connection is made

// PSocket::abortState (the public values).
constexpr int32_t kAbortNone = PELKO_ABORT_NONE;
constexpr int32_t kAbortTimedOut = PELKO_ABORT_TIMEOUT;
constexpr int32_t kAbortPeerClosed = PELKO_ABORT_CLOSED;

// Transport results (the numbers pelko.h fixes for Connect, WriteString,
// ReadString, Read and StartTls; any other value is a socket error number).
// Every layer compares with these names, never with the bare numbers.
constexpr int kTransportOk = 0;
constexpr int kTransportNothingDone = PELKO_CONNECT_NO_SOCKET;  // the object cannot act (or is closing)
constexpr int kTransportTimedOut = PELKO_CONNECT_TIMED_OUT;     // also any other abort of a wait
constexpr int kTransportPeerClosed = -3;
// Connect only: the host look-up could not be started.  The interface gives
// it the number of a peer close, so the two never travel through the same
// call; the own name keeps a reader from taking one for the other.
constexpr int kTransportLookupNotStarted = PELKO_CONNECT_LOOKUP_NOT_STARTED;
constexpr int kTransportTlsRefused = -4;  // StartTls only: the handshake failed

inline void SetStage(PSocket& s, int32_t stage) { s.stage = stage; }
inline void SetAbortState(PSocket& s, int32_t state) { s.abortState = state; }

}  // namespace pelko::net

#endif
