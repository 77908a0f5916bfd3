// Event windows, message queues, timers and the one-step message pump, plus
// asynchronous socket event selection and host look-ups that report through
// them.
//
// Every thread that creates an event window gets a message queue of its own.
// A window is an id (never 0, never reused) of a process-wide registry that
// remembers its class's procedure and the queue of the thread that made it;
// messages posted to the window land in that queue and are dispatched by
// PumpOneMessage() on that thread only.  Posting works from any thread.
//
// Timers follow the usual windowing rules: a timer of a window repeats every
// interval (at least 10 ms) until it is killed; at most one timer message of
// a timer is waiting in the queue; killing the timer also removes a timer
// message of it that is still waiting, so a wait that stops its timer never
// sees a late tick in its next wait.
//
// Socket events (AsyncSelect) follow the re-enabling rules of Windows
// Sockets 1.1: a read event is posted again only after a receive call on the
// socket, a write event after a send that would block, one connect event and
// one close event per connection.  A close event is posted only once all
// received data has been read, so no byte is lost behind it.  The events are
// found by poll() inside the pump: when its queue is empty the pump polls the
// thread's selected sockets and timers for at most 50 ms and returns as soon
// as something happened, so a wait never costs more than the network does.
#ifndef PELKO_PLATFORM_EVENT_LOOP_H
#define PELKO_PLATFORM_EVENT_LOOP_H

#include <cstdint>

#include "platform/socket_api.h"

namespace pelko::platform {

using WindowHandle = uintptr_t;
// The procedure of a window class: window, message number, message word,
// event word; its result is returned to nobody (messages are only posted).
using WindowProcedure = intptr_t (*)(WindowHandle window, unsigned message, uintptr_t messageWord,
                                     intptr_t eventWord);

// The timer message; its message word is the timer's identifier.
constexpr unsigned kTimerMessage = 0x0113;
// The first message number free for applications.
constexpr unsigned kUserMessage = 0x0400;
// The longest time one pump step sleeps when nothing happens.
constexpr int kPumpQuantumMs = 50;
// The shortest timer interval; shorter ones (0 included) are raised to it.
constexpr unsigned kMinimumTimerMs = 10;

// ---- Window classes and windows -------------------------------------------

// Registers a class name with its procedure; false when the name is taken or
// the arguments are empty.
bool RegisterWindowClass(const char* name, WindowProcedure procedure);
// Forgets a class; false when it was not registered.  Existing windows keep
// their procedure.
bool UnregisterWindowClass(const char* name);
bool IsWindowClassRegistered(const char* name);
// Makes a hidden window of a registered class, owned by the calling thread;
// 0 when the class is unknown.
WindowHandle CreateEventWindow(const char* className);
// Destroys a window: its timers, its waiting messages and the socket event
// selections that report to it go with it.  False for an unknown window.
bool DestroyEventWindow(WindowHandle window);
// The procedure for messages a class does not handle itself.
intptr_t DefaultWindowProcedure(WindowHandle window, unsigned message, uintptr_t messageWord,
                                intptr_t eventWord);

// ---- Messages and timers ---------------------------------------------------

// Queues a message for a window (any thread may post); false when the window
// does not exist.
bool PostWindowMessage(WindowHandle window, unsigned message, uintptr_t messageWord, intptr_t eventWord);
// Starts (or restarts) timer `id` of a window with an interval in ms.
bool SetWindowTimer(WindowHandle window, uintptr_t id, unsigned intervalMs);
// Stops timer `id` and removes its waiting timer message; false when the
// timer did not exist.
bool KillWindowTimer(WindowHandle window, uintptr_t id);
// One step of the calling thread's message pump: dispatches the first
// waiting message (true), or, when the queue is empty, waits at most 50 ms
// for a socket event, a due timer or a message posted from another thread
// and returns false without dispatching (the next step dispatches it).
bool PumpOneMessage();

// ---- Asynchronous socket events -------------------------------------------

enum SocketEventCode : unsigned {
    kEventRead = 1,
    kEventWrite = 2,
    kEventOutOfBand = 4,
    kEventAccept = 8,
    kEventConnect = 16,
    kEventClose = 32,
};

// Event words of socket messages: low 16 bits event code (or a buffer
// length), high 16 bits error number.
inline intptr_t MakeEventWord(unsigned low, unsigned error) {
    return static_cast<intptr_t>(static_cast<int32_t>(((error & 0xffffu) << 16) | (low & 0xffffu)));
}
inline unsigned EventWordLow(intptr_t eventWord) { return static_cast<unsigned>(eventWord) & 0xffffu; }
inline unsigned EventWordError(intptr_t eventWord) { return (static_cast<unsigned>(eventWord) >> 16) & 0xffffu; }

// Asks for `message` to be posted to `window` (message word: the socket) for
// the events in `mask` (read, write, connect and close are produced).  The
// socket becomes non-blocking.  A mask of 0 cancels the selection.  Returns 0
// or an error number (10038 for a handle that is not a socket, 10022 for an
// unknown window).
int AsyncSelect(SocketHandle socket, WindowHandle window, unsigned message, unsigned mask);

// ---- Asynchronous host look-ups -------------------------------------------

// What a finished look-up writes into the caller's buffer (which must hold
// kHostEntryBufferSize bytes): the first IPv4 address of the host and its
// name.  The look-up's message has the request handle as message word and an
// event word of MakeEventWord(kHostEntryBufferSize, error), error 0 when the
// host was found (11001 host not found, 11002 try again, 11003 no recovery,
// 11004 no address).
struct HostEntry {
    int32_t addressLength;  // 4, or 0 when the entry holds no address
    uint32_t address;       // network order
    char name[1016];        // zero-terminated
};
constexpr int kHostEntryBufferSize = 1024;
static_assert(sizeof(HostEntry) == kHostEntryBufferSize, "host entry layout");

// Starts a look-up by name (IPv4) on a worker thread; the entry is written to
// `buffer` and `message` posted to `window` when it ends.  Returns the request
// handle, or 0 when it could not be started.  The buffer must stay valid
// until the message arrives or the request is cancelled.
uintptr_t AsyncLookupByName(WindowHandle window, unsigned message, const char* name, char* buffer,
                            int bufferLength);
// The same for the name of an IPv4 address (network order).
uintptr_t AsyncLookupByAddress(WindowHandle window, unsigned message, uint32_t address, char* buffer,
                               int bufferLength);
// Abandons a look-up: its buffer is not touched and its message not posted
// after this returns.  0, or 10022 when the request already finished or is
// unknown.  A resolver that hangs keeps only its worker thread busy.
int CancelAsyncRequest(uintptr_t request);

// Replaces the system's resolver for look-ups by name (null restores it).
// The function fills the entry and returns 0 or a socket error number; it
// runs on the look-up's worker thread.  Tests use it so that a failing or
// hanging resolver can be played without sending a query anywhere.
using NameResolver = int (*)(const char* name, HostEntry* entry);
void SetNameResolver(NameResolver resolver);

// ---- Look-ups of every address of a name (IPv6 and IPv4) -----------------

// What a finished address look-up writes into the caller's list: every
// address of the name, in the order the system prefers (its address
// selection rules: usually IPv6 first when this machine can reach IPv6),
// duplicates dropped, at most kMaxLookupAddresses of them.  The message and
// its event word are as for AsyncLookupByName, the low 16 bits being
// sizeof(AddressList).
constexpr int kMaxLookupAddresses = 16;
struct AddressList {
    int32_t count = 0;
    NetAddress addresses[kMaxLookupAddresses];
};
// Adds an address to a list unless it is there already or the list is full.
void AddToAddressList(AddressList& list, const NetAddress& address);

// Starts a look-up of every address of `name` on a worker thread; `list`
// must stay valid until the message arrives or the request is cancelled
// (CancelAsyncRequest).  The request handle, or 0 when it could not start.
uintptr_t AsyncLookupAddresses(WindowHandle window, unsigned message, const char* name, AddressList* list);
// The name of an address of either family, into a host entry (`buffer` of
// kHostEntryBufferSize bytes) as AsyncLookupByAddress writes it; for an IPv6
// address the entry's addressLength is 0.
uintptr_t AsyncLookupNameOf(WindowHandle window, unsigned message, const NetAddress& address, char* buffer,
                            int bufferLength);

// Replaces the system's resolver for address look-ups (null restores it),
// like SetNameResolver; it fills the list and returns 0 or a socket error
// number.  Without one, a resolver set by SetNameResolver answers address
// look-ups too, with the one IPv4 address of its entry.
using AddressResolver = int (*)(const char* name, AddressList* list);
void SetAddressResolver(AddressResolver resolver);

// ---- Blocking calls --------------------------------------------------------
//
// A socket call in blocking mode (see socket_api.h) waits by pumping the
// thread's messages, so timers and other windows keep working while it
// waits; a window procedure may then cancel it, and the call fails with
// 10004 (interrupted).

// True while a blocking socket call of the calling thread is waiting.
bool IsBlockingCallInProgress();
// Cancels the calling thread's waiting blocking call: 0, or 10022 when none
// is in progress.
int CancelBlockingCall();
// Waits, pumping messages, until `socket` is ready for the poll(2) events
// `pollEvents` (an error or hang-up counts as ready).  Returns 0 when ready,
// 10004 when the wait was cancelled, 10036 when a blocking call of this
// thread is already waiting.  Used by the blocking socket calls; callers may
// use it for their own waits of the same kind.
int WaitSocketPumping(SocketHandle socket, short pollEvents);

// True when `socket` is selected, connected and its read event armed: the
// pump then posts that event as soon as data waits (at once when some
// already does), so a caller may wait for it without trying a receive first.
bool ReadEventArmed(SocketHandle socket);

// ---- Notes from the socket calls (socket_api.cpp) --------------------------
// They keep the re-enabling rules of AsyncSelect; a socket without a
// selection costs one atomic load.
void NoteSocketReceive(SocketHandle socket);
void NoteSocketSendBlocked(SocketHandle socket);
void NoteSocketConnectStarted(SocketHandle socket);
void NoteSocketConnected(SocketHandle socket);
void NoteSocketClosing(SocketHandle socket);

}  // namespace pelko::platform

#endif
