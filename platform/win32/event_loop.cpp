// Event windows, timers, the message pump, socket event selection and host
// look-ups on Windows: the system's own.  An event window is a message-only
// window (HWND_MESSAGE parent: never shown, needs no desktop, works under
// Wine without a display) of a class whose window procedure hands every
// message to the procedure the engine registered for the class.  Timers are
// SetTimer timers, the pump is PeekMessage with a wait of at most 50 ms that
// ends when a message arrives, socket events come from WSAAsyncSelect with
// the re-enabling rules of Windows Sockets 1.1, and host look-ups from
// WSAAsyncGetHostByName and WSAAsyncGetHostByAddr.
#include "platform/event_loop.h"
#include "platform/system_address.h"

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelko::platform {

namespace {

HWND W(WindowHandle window) { return reinterpret_cast<HWND>(window); }

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

// The engine's procedure of each registered class, by name.
std::mutex gClassLock;
std::map<std::string, WindowProcedure>& Classes() {
    static std::map<std::string, WindowProcedure> classes;
    return classes;
}

// Slot 0 of every event window holds its class's engine procedure.  It hears
// what the layer's windows are for, timers and the messages of applications;
// the system's own traffic of a window's life (creation, destruction, ...)
// is the default procedure's.
LRESULT CALLBACK RouteMessage(HWND window, UINT message, WPARAM messageWord, LPARAM eventWord) {
    auto procedure = reinterpret_cast<WindowProcedure>(GetWindowLongPtrA(window, 0));
    if (procedure != nullptr && (message == WM_TIMER || message >= WM_USER))
        return procedure(reinterpret_cast<WindowHandle>(window), message, messageWord, eventWord);
    return DefWindowProcA(window, message, messageWord, eventWord);
}

// ---- Host look-ups ----------------------------------------------------------
// A look-up reports to a relay window of the calling thread, which turns the
// system's host entry into the layer's HostEntry in the caller's buffer and
// posts the caller's message.  A request abandoned before that is forgotten,
// so neither its buffer nor its window hears of it.
const char kRelayClass[] = "PELKOLookupRelay";
constexpr UINT kRelayFound = WM_APP + 1;     // from the system's look-up
constexpr UINT kRelayResolved = WM_APP + 2;  // from a replaced resolver

struct Lookup {
    WindowHandle window;
    unsigned message;
    char* buffer;
    char hostent[MAXGETHOSTSTRUCT];
    // A worker's answer (a replaced resolver, an address list, the name of
    // an IPv6 address): its bytes for the caller's buffer.
    struct {
        HostEntry entry;
        AddressList list;
    } resolved;
    bool resolvesList = false;  // the answer is resolved.list
    int resolvedError = 0;
};

std::mutex gLookupLock;
std::map<uintptr_t, std::shared_ptr<Lookup>>& Lookups() {
    static std::map<uintptr_t, std::shared_ptr<Lookup>> lookups;
    return lookups;
}
std::atomic<NameResolver> gResolver{nullptr};
// Handles of replaced-resolver look-ups: above those the system hands out.
std::atomic<uintptr_t> gNextResolverHandle{0x40000000u};

std::shared_ptr<Lookup> TakeLookup(uintptr_t handle) {
    std::lock_guard<std::mutex> lock(gLookupLock);
    auto it = Lookups().find(handle);
    if (it == Lookups().end()) return nullptr;
    std::shared_ptr<Lookup> lookup = it->second;
    Lookups().erase(it);
    return lookup;
}

void Deliver(uintptr_t handle, const Lookup& lookup, const void* result, size_t size, int error) {
    if (error == 0) std::memcpy(lookup.buffer, result, size);
    PostMessageA(W(lookup.window), lookup.message, handle,
                 MakeEventWord(static_cast<unsigned>(size), static_cast<unsigned>(error)));
}

LRESULT CALLBACK RelayProcedure(HWND window, UINT message, WPARAM handle, LPARAM eventWord) {
    if (message != kRelayFound && message != kRelayResolved) return DefWindowProcA(window, message, handle, eventWord);
    std::shared_ptr<Lookup> lookup = TakeLookup(handle);
    if (!lookup) return 0;  // abandoned
    if (message == kRelayResolved) {
        if (lookup->resolvesList)
            Deliver(handle, *lookup, &lookup->resolved.list, sizeof(AddressList), lookup->resolvedError);
        else
            Deliver(handle, *lookup, &lookup->resolved.entry, sizeof(HostEntry), lookup->resolvedError);
        return 0;
    }
    int error = WSAGETASYNCERROR(eventWord);
    HostEntry entry = {};
    if (error == 0) {
        const hostent* host = reinterpret_cast<const hostent*>(lookup->hostent);
        if (host->h_addrtype == AF_INET && host->h_length == 4 && host->h_addr_list && host->h_addr_list[0])
        {
            std::memcpy(&entry.address, host->h_addr_list[0], 4);
            entry.addressLength = 4;
        } else
            error = kErrNoData;
        if (host->h_name) std::strncpy(entry.name, host->h_name, sizeof entry.name - 1);
    }
    Deliver(handle, *lookup, &entry, sizeof entry, error);
    return 0;
}

HWND RelayWindow() {
    struct Relay {
        HWND window = nullptr;
        Relay() {
            static std::once_flag registered;
            std::call_once(registered, [] {
                WNDCLASSEXA c = {};
                c.cbSize = sizeof c;
                c.lpfnWndProc = RelayProcedure;
                c.hInstance = ThisModule();
                c.lpszClassName = kRelayClass;
                RegisterClassExA(&c);
            });
            window = CreateWindowExA(0, kRelayClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
        }
        ~Relay() {
            if (window != nullptr) DestroyWindow(window);
        }
    };
    thread_local Relay relay;
    return relay.window;
}

std::shared_ptr<Lookup> NewLookup(WindowHandle window, unsigned message, char* buffer) {
    auto lookup = std::make_shared<Lookup>();
    lookup->window = window;
    lookup->message = message;
    lookup->buffer = buffer;
    return lookup;
}

uintptr_t Remember(uintptr_t handle, const std::shared_ptr<Lookup>& lookup) {
    if (handle == 0) return 0;
    std::lock_guard<std::mutex> lock(gLookupLock);
    Lookups()[handle] = lookup;
    return handle;
}

// A look-up on a worker thread of its own: `resolve` fills the lookup's
// answer and returns its error; the relay window hands it on.  A resolver
// that hangs keeps only that thread busy.
template <typename Resolve>
uintptr_t StartWorker(HWND relay, const std::shared_ptr<Lookup>& lookup, Resolve resolve) {
    uintptr_t handle = gNextResolverHandle++;
    Remember(handle, lookup);
    try {
        std::thread([resolve, lookup, relay, handle] {
            lookup->resolvedError = resolve(*lookup);
            PostMessageA(relay, kRelayResolved, handle, 0);
        }).detach();
    } catch (...) {
        TakeLookup(handle);
        return 0;
    }
    return handle;
}

int LookupError(int error) {
    switch (error) {
        case WSAHOST_NOT_FOUND: return kErrHostNotFound;
        case WSATRY_AGAIN: return kErrTryAgain;
        case WSANO_DATA: return kErrNoData;
        case WSA_NOT_ENOUGH_MEMORY: return kErrNoBuffers;
        default: return kErrNoRecovery;
    }
}

// Every address of a name, in the system's preferred order.
int ResolveAllAddresses(const std::string& name, AddressList& list) {
    int r = detail::LookUpAllAddresses(name.c_str(), list);
    return r == 0 ? 0 : LookupError(r);
}

// The name of an IPv6 address (the classic by-address look-up is IPv4 only).
int ResolveNameOf6(const NetAddress& address, HostEntry& entry) {
    int r = detail::NameOfIpv6(address, entry);
    return r == 0 ? 0 : LookupError(r);
}

std::atomic<AddressResolver> gAddressResolver{nullptr};

// ---- Event selections ----------------------------------------------------------
// The window and message of each selected socket, so that closing the socket
// takes its events still waiting in the queue with it: the socket's number may
// come back for a new socket, whose events must not be confused with them.
struct Selection {
    HWND window;
    UINT message;
};
std::mutex gSelectionLock;
std::map<SocketHandle, Selection>& Selections() {
    static std::map<SocketHandle, Selection> selections;
    return selections;
}

// ---- Blocking calls ----------------------------------------------------------
thread_local bool tBlocking = false;
thread_local bool tCancelled = false;

// The slice in which a pumping wait watches its socket before it looks at
// the message queue again: a ready socket ends the wait at once.
constexpr long kWaitSliceMicroseconds = 5000;

}  // namespace

bool RegisterWindowClass(const char* name, WindowProcedure procedure) {
    if (name == nullptr || *name == '\0' || procedure == nullptr) return false;
    std::lock_guard<std::mutex> lock(gClassLock);
    if (Classes().count(name)) return false;
    WNDCLASSEXA c = {};
    c.cbSize = sizeof c;
    c.lpfnWndProc = RouteMessage;
    c.cbWndExtra = sizeof(LONG_PTR);
    c.hInstance = ThisModule();
    c.lpszClassName = name;
    if (RegisterClassExA(&c) == 0) return false;
    Classes()[name] = procedure;
    return true;
}

bool UnregisterWindowClass(const char* name) {
    if (name == nullptr) return false;
    std::lock_guard<std::mutex> lock(gClassLock);
    if (Classes().erase(name) == 0) return false;
    UnregisterClassA(name, ThisModule());
    return true;
}

bool IsWindowClassRegistered(const char* name) {
    if (name == nullptr) return false;
    std::lock_guard<std::mutex> lock(gClassLock);
    return Classes().count(name) != 0;
}

WindowHandle CreateEventWindow(const char* className) {
    WindowProcedure procedure;
    {
        std::lock_guard<std::mutex> lock(gClassLock);
        auto it = className ? Classes().find(className) : Classes().end();
        if (it == Classes().end()) return 0;
        procedure = it->second;
    }
    HWND window = CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
    if (window == nullptr) return 0;
    SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(procedure));
    return reinterpret_cast<WindowHandle>(window);
}

bool DestroyEventWindow(WindowHandle window) { return window != 0 && DestroyWindow(W(window)); }

intptr_t DefaultWindowProcedure(WindowHandle window, unsigned message, uintptr_t messageWord, intptr_t eventWord) {
    return DefWindowProcA(W(window), message, messageWord, eventWord);
}

bool PostWindowMessage(WindowHandle window, unsigned message, uintptr_t messageWord, intptr_t eventWord) {
    return window != 0 && PostMessageA(W(window), message, messageWord, eventWord);
}

bool SetWindowTimer(WindowHandle window, uintptr_t id, unsigned intervalMs) {
    if (intervalMs < kMinimumTimerMs) intervalMs = kMinimumTimerMs;
    return window != 0 && SetTimer(W(window), id, intervalMs, nullptr) != 0;
}

bool KillWindowTimer(WindowHandle window, uintptr_t id) { return window != 0 && KillTimer(W(window), id); }

bool PumpOneMessage() {
    MSG message;
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
        return true;
    }
    // The 50 ms sleep of an empty queue, ended by the next message (a
    // socket event, a timer, a post from another thread).
    MsgWaitForMultipleObjectsEx(0, nullptr, kPumpQuantumMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return false;
}

int AsyncSelect(SocketHandle socket, WindowHandle window, unsigned message, unsigned mask) {
    if (window != 0 && !IsWindow(W(window))) return kErrInvalid;
    if (WSAAsyncSelect(static_cast<SOCKET>(socket), W(window), mask ? message : 0, static_cast<long>(mask)) != 0)
        return WSAGetLastError();
    SetNonBlocking(socket, true);
    std::lock_guard<std::mutex> lock(gSelectionLock);
    if (mask != 0 && window != 0) Selections()[socket] = Selection{W(window), message};
    else Selections().erase(socket);
    return 0;
}

uintptr_t AsyncLookupByName(WindowHandle window, unsigned message, const char* name, char* buffer,
                            int bufferLength) {
    if (name == nullptr || buffer == nullptr || bufferLength < kHostEntryBufferSize) return 0;
    HWND relay = RelayWindow();
    if (relay == nullptr) return 0;
    std::shared_ptr<Lookup> lookup = NewLookup(window, message, buffer);
    if (NameResolver resolver = gResolver.load()) {
        std::string host = name;
        return StartWorker(relay, lookup, [resolver, host](Lookup& l) {
            l.resolved.entry = HostEntry{};
            return resolver(host.c_str(), &l.resolved.entry);
        });
    }
    std::lock_guard<std::mutex> lock(gLookupLock);  // the answer must find its request
    HANDLE handle = WSAAsyncGetHostByName(relay, kRelayFound, name, lookup->hostent, sizeof lookup->hostent);
    if (handle == nullptr) return 0;
    Lookups()[reinterpret_cast<uintptr_t>(handle)] = lookup;
    return reinterpret_cast<uintptr_t>(handle);
}

uintptr_t AsyncLookupByAddress(WindowHandle window, unsigned message, uint32_t address, char* buffer,
                               int bufferLength) {
    if (buffer == nullptr || bufferLength < kHostEntryBufferSize) return 0;
    HWND relay = RelayWindow();
    if (relay == nullptr) return 0;
    std::shared_ptr<Lookup> lookup = NewLookup(window, message, buffer);
    std::lock_guard<std::mutex> lock(gLookupLock);
    HANDLE handle = WSAAsyncGetHostByAddr(relay, kRelayFound, reinterpret_cast<const char*>(&address), 4, AF_INET,
                                          lookup->hostent, sizeof lookup->hostent);
    if (handle == nullptr) return 0;
    Lookups()[reinterpret_cast<uintptr_t>(handle)] = lookup;
    return reinterpret_cast<uintptr_t>(handle);
}

void SetAddressResolver(AddressResolver resolver) { gAddressResolver.store(resolver); }

uintptr_t AsyncLookupAddresses(WindowHandle window, unsigned message, const char* name, AddressList* list) {
    if (list == nullptr) return 0;
    HWND relay = RelayWindow();
    if (relay == nullptr) return 0;
    std::shared_ptr<Lookup> lookup = NewLookup(window, message, reinterpret_cast<char*>(list));
    lookup->resolvesList = true;
    std::string host = name != nullptr ? name : "";
    AddressResolver resolver = gAddressResolver.load();
    NameResolver nameResolver = gResolver.load();
    return StartWorker(relay, lookup, [host, resolver, nameResolver](Lookup& l) {
        l.resolved.list = AddressList{};
        return detail::ResolveAddressList(host, resolver, nameResolver, l.resolved.list, ResolveAllAddresses);
    });
}

uintptr_t AsyncLookupNameOf(WindowHandle window, unsigned message, const NetAddress& address, char* buffer,
                            int bufferLength) {
    if (address.family == 4) {
        uint32_t v4;
        std::memcpy(&v4, address.bytes, 4);
        return AsyncLookupByAddress(window, message, v4, buffer, bufferLength);
    }
    if (buffer == nullptr || bufferLength < kHostEntryBufferSize) return 0;
    HWND relay = RelayWindow();
    if (relay == nullptr) return 0;
    std::shared_ptr<Lookup> lookup = NewLookup(window, message, buffer);
    return StartWorker(relay, lookup, [address](Lookup& l) {
        l.resolved.entry = HostEntry{};
        if (address.family != 6) return static_cast<int>(kErrNoData);
        return ResolveNameOf6(address, l.resolved.entry);
    });
}

int CancelAsyncRequest(uintptr_t request) {
    if (!TakeLookup(request)) return kErrInvalid;
    if (request < 0x40000000u) WSACancelAsyncRequest(reinterpret_cast<HANDLE>(request));
    return 0;
}

void SetNameResolver(NameResolver resolver) { gResolver.store(resolver); }

bool IsBlockingCallInProgress() { return tBlocking; }

int CancelBlockingCall() {
    if (!tBlocking) return kErrInvalid;
    tCancelled = true;
    return 0;
}

int WaitSocketPumping(SocketHandle socket, short pollEvents) {
    if (tBlocking) return kErrInProgress;
    tBlocking = true;
    tCancelled = false;
    int result = 0;
    for (;;) {
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        SOCKET s = static_cast<SOCKET>(socket);
        if (pollEvents & POLLIN) FD_SET(s, &readable);
        if (pollEvents & POLLOUT) FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval slice = {0, 0};
        // A socket that cannot be watched (closed meanwhile) is "ready": the
        // call that waits then fails with the socket's own error.
        if (select(0, &readable, &writable, &failed, &slice) != 0) break;
        MSG message;
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        } else {
            FD_ZERO(&readable);
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            if (pollEvents & POLLIN) FD_SET(s, &readable);
            if (pollEvents & POLLOUT) FD_SET(s, &writable);
            FD_SET(s, &failed);
            slice.tv_usec = kWaitSliceMicroseconds;
            if (select(0, &readable, &writable, &failed, &slice) != 0) break;
        }
        if (tCancelled) {
            result = kErrInterrupted;
            break;
        }
    }
    tBlocking = false;
    tCancelled = false;
    return result;
}

// Windows Sockets keeps the re-enabling state of a selection to itself, so
// the layer cannot tell whether a read event will come: the caller then
// tries its receive first, which fails at once when nothing waits and
// re-enables the event itself.
bool ReadEventArmed(SocketHandle) { return false; }

// Windows Sockets keeps the re-enabling rules of event selection itself.
void NoteSocketReceive(SocketHandle) {}
void NoteSocketSendBlocked(SocketHandle) {}
void NoteSocketConnectStarted(SocketHandle) {}
void NoteSocketConnected(SocketHandle) {}
void NoteSocketClosing(SocketHandle socket) {
    Selection selection;
    {
        std::lock_guard<std::mutex> lock(gSelectionLock);
        auto it = Selections().find(socket);
        if (it == Selections().end()) return;
        selection = it->second;
        Selections().erase(it);
    }
    WSAAsyncSelect(static_cast<SOCKET>(socket), selection.window, 0, 0);
    // The waiting events of this window and message: this socket's are
    // dropped, any other socket's go back in their order.  Bounded: a queue
    // holds at most 10,000 messages.
    std::vector<MSG> kept;
    MSG m;
    for (int taken = 0; taken < 10000 &&
                        PeekMessageA(&m, selection.window, selection.message, selection.message, PM_REMOVE);
         ++taken) {
        if (m.wParam != socket) kept.push_back(m);
    }
    for (const MSG& k : kept) PostMessageA(k.hwnd, k.message, k.wParam, k.lParam);
}

}  // namespace pelko::platform
