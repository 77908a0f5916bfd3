// What a protocol keeps for one PSocket object beside it: the object's
// extension slot.
//
// The exported class keeps its data layout, so state that a protocol adds to
// a connection object (the FTP client's transfer hook and TLS marks) lives in
// one process-wide table keyed by the object's address.  Each entry carries
// the functions that end it, so the transport ends what it does not know:
// `closed` runs when the object's connection closes (Close), `release` when
// the object goes (its destructor, before the connection is closed, so that a
// protocol can still say goodbye on it).  An entry is found by its kind, the
// address of the protocol's ExtensionKind constant.
//
// Objects may live on several threads: the table is guarded by a lock that is
// never held while an entry's functions run.  An entry's state belongs to the
// owner's thread, as the object does.  Objects without entries (plain SMTP and
// POP3 sessions) pay one atomic read at Close and at destruction.
#ifndef PELKO_NET_SOCKET_EXTENSION_H
#define PELKO_NET_SOCKET_EXTENSION_H

class PSocket;

namespace pelko::net {

struct ExtensionKind {
    // Ends the entry when its object goes: frees `state`; `owner` is still
    // whole and connected as it was.
    void (*release)(PSocket& owner, void* state);
    // The object's connection closed; null when the entry outlives it.
    void (*closed)(void* state);
};

// The state of `owner`'s entry of that kind, or null.
void* FindExtension(const PSocket& owner, const ExtensionKind& kind);
// Enters `state` as `owner`'s entry of that kind; the entry it replaces (if
// any) is released first.  A null state just releases the entry.
void SetExtension(PSocket& owner, const ExtensionKind& kind, void* state);

// Called by the transport: Close tells every entry of the object, the
// destructor releases them all.
void NoteConnectionClosed(const PSocket& owner);
void ReleaseExtensions(PSocket& owner);

}  // namespace pelko::net

#endif
