// Event windows, per-thread message queues, timers, the pump and socket
// event selection (the host look-ups are in host_lookup.cpp).  See
// event_loop.h for the rules they keep.
//
// Locks: the window registry and the selections each have one mutex; a
// thread's queue has its own.  No lock is held while a
// window procedure runs, and none is taken inside another except a queue's
// inside the registry's (posting).  The process-wide objects are created on
// first use and never destroyed, so module unload code may still use them.
#include "platform/event_loop.h"
#include "platform/event_window_registry.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"

namespace pelko::platform {

namespace {

// What a queued event carries to its window procedure. For a timer messageWord is the timer's id,
// for a socket event the socket, for a look-up the request's handle; the removal code matches on
// it.
struct Message {
    WindowHandle window;
    unsigned message;
    uintptr_t messageWord;
    intptr_t eventWord;
};

struct Timer {
    WindowHandle window;
    uintptr_t id;
    unsigned intervalMs;
    uint64_t dueMs;
    bool pending;  // its message is waiting in the queue
};

// The message queue and timers of one thread.
struct ThreadLoop {
    std::mutex mutex;
    std::deque<Message> queue;
    std::vector<Timer> timers;
    int wakeFd = -1;  // eventfd: posts from other threads end the poll

    ThreadLoop() { wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~ThreadLoop() {
        if (wakeFd >= 0) close(wakeFd);
    }
    void Wake() {
        if (wakeFd < 0) return;
        uint64_t one = 1;
        ssize_t r = write(wakeFd, &one, sizeof one);
        (void)r;
    }
};

// Windows share ownership of their creator's loop through their records, so a post from another
// thread stays valid even after the creating thread has ended.
thread_local std::shared_ptr<ThreadLoop> tLoop;

// Removes the waiting messages of one window that `match` selects; the
// loop's mutex is held.
template <typename Match>
void RemoveMessages(ThreadLoop& loop, Match match) {
    loop.queue.erase(std::remove_if(loop.queue.begin(), loop.queue.end(), match), loop.queue.end());
}

void RemoveTimerMessages(ThreadLoop& loop, WindowHandle window, uintptr_t id) {
    RemoveMessages(loop, [&](const Message& m) {
        return m.window == window && m.message == kTimerMessage && m.messageWord == id;
    });
}

ThreadLoop& ThisLoop() {
    if (!tLoop) tLoop = std::make_shared<ThreadLoop>();
    return *tLoop;
}

// ---- Window registry ----

struct WindowRecord {
    WindowProcedure procedure;
    std::shared_ptr<ThreadLoop> loop;
};

// Handles count up from 0x10000, so 0 is free to mean failure and a late message for a destroyed
// window does not reach a newer one.
struct WindowRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, WindowProcedure> classes;
    std::unordered_map<WindowHandle, WindowRecord> windows;
    WindowHandle next = 0x10000;
};

WindowRegistry& Windows() {
    static WindowRegistry* registry = new WindowRegistry;
    return *registry;
}

std::shared_ptr<ThreadLoop> LoopOf(WindowHandle window) {
    WindowRegistry& r = Windows();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.windows.find(window);
    if (it == r.windows.end()) return nullptr;
    return it->second.loop;
}

// ---- Socket event selections ----

struct Selection {
    WindowHandle window;
    unsigned message;
    unsigned mask;
    ThreadLoop* loop;        // kept alive by the window's record
    bool connected;          // a connection exists (events are polled)
    bool connectPending;     // a connect is under way: report its outcome
    // Each flag allows one message and goes off when it is posted, so that a socket that stays
    // readable or writable does not flood the queue. NoteSocketReceive and NoteSocketSendBlocked
    // switch reading and writing on again; closeEnabled returns only with a new AsyncSelect.
    bool readEnabled;
    bool writeEnabled;
    bool closeEnabled;
    bool closeDeferred;      // end seen while unread data waits: after the next receive
    bool peerClosed;         // the close (or end of data) was reported
};

// count repeats sockets.size() and must be stored after each change of the map, because
// WithSelection and NoteSocketClosing return on zero without taking the mutex.
struct SelectionTable {
    std::mutex mutex;
    std::unordered_map<SocketHandle, Selection> sockets;
    std::atomic<int> count{0};
};

SelectionTable& Selections() {
    static SelectionTable* table = new SelectionTable;
    return *table;
}

template <typename F>
void WithSelection(SocketHandle socket, F f) {
    SelectionTable& t = Selections();
    if (t.count.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.sockets.find(socket);
    if (it != t.sockets.end()) f(it->second);
}

void EraseSelections(WindowHandle window) {
    SelectionTable& t = Selections();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (auto it = t.sockets.begin(); it != t.sockets.end();) {
        if (it->second.window == window) it = t.sockets.erase(it);
        else ++it;
    }
    t.count.store(static_cast<int>(t.sockets.size()));
}

// Asks poll only for what could still give a message. 0 means the socket is left out of the poll
// altogether, which is also the case for one that is neither connected nor connecting.
short PollEventsOf(const Selection& s) {
    if (s.connectPending) return POLLOUT;
    if (!s.connected) return 0;
    short events = 0;
    if (!s.peerClosed) {
        if (s.readEnabled) events |= POLLIN;
        // A deferred close is not polled for: the unread data keeps the condition true, and poll
        // would return at once each time.
        if (s.closeEnabled && !s.closeDeferred) events |= POLLRDHUP;
    }
    if (s.writeEnabled) events |= POLLOUT;
    return events;
}

int PendingSocketError(int fd) {
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return SocketErrorFromErrno(errno);
    return error == 0 ? 0 : SocketErrorFromErrno(error);
}

// Turns what poll() saw on a selected socket into its messages, by the
// re-enabling rules.  Called with the selection table locked.
void CollectEvents(SocketHandle socket, Selection& s, short revents, std::vector<Message>& out) {
    int fd = static_cast<int>(socket);
    auto post = [&](unsigned code, int error) {
        if (s.mask & code) out.push_back({s.window, s.message, socket, MakeEventWord(code, static_cast<unsigned>(error))});
    };
    if (s.connectPending) {
        if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
        int error = PendingSocketError(fd);
        s.connectPending = false;
        // Only success leaves the socket pollable; after a failed connect it stays silent until
        // NoteSocketConnectStarted or a new AsyncSelect.
        s.connected = error == 0;
        post(kEventConnect, error);
        return;  // the write event, if enabled, follows on the next poll
    }
    if (!s.connected) return;
    bool inputSide = (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
    // Suppose read and close are selected and the peer sends 100 bytes and closes. The first poll
    // finds 100 bytes and posts the read event; the second finds them still unread with
    // readEnabled off and sets closeDeferred. NoteSocketReceive resets both flags, and once all
    // 100 bytes are taken the next poll finds 0 and posts the close event.
    if (inputSide && !s.peerClosed && (s.readEnabled || (s.closeEnabled && !s.closeDeferred))) {
        // Readable without a hang-up or error means data waits; only the
        // other cases need the count to tell data from the end.
        int available = 1;
        if ((revents & (POLLRDHUP | POLLHUP | POLLERR)) || !(revents & POLLIN)) {
            available = 0;
            if (ioctl(fd, FIONREAD, &available) != 0) available = 0;
        }
        if (available > 0) {
            if (s.readEnabled) {
                post(kEventRead, 0);
                s.readEnabled = false;
            } else {
                s.closeDeferred = true;  // read the data first
            }
        } else {
            // No data although the input side signalled: the peer closed or
            // the connection failed.
            int error = (revents & POLLERR) ? PendingSocketError(fd) : 0;
            if (s.closeEnabled) post(kEventClose, error);
            else if (s.readEnabled) post(kEventRead, error);
            // This must outlast the flags below: a later NoteSocketReceive sets readEnabled again,
            // and peerClosed then prevents a second report.
            s.peerClosed = true;
            s.closeEnabled = false;
            s.readEnabled = false;
        }
    }
    if (s.writeEnabled && (revents & (POLLOUT | POLLERR | POLLHUP))) {
        post(kEventWrite, 0);
        s.writeEnabled = false;
    }
}

// ---- Blocking calls ----

struct BlockingState {
    bool inProgress = false;
    bool cancelled = false;
};
thread_local BlockingState tBlocking;

// ---- The pump ----

void Dispatch(const Message& m) {
    // The procedure is copied out and called after the lock is released, since it may itself
    // create, post to or destroy windows. A message whose window is gone is dropped.
    WindowProcedure procedure = nullptr;
    {
        WindowRegistry& r = Windows();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.windows.find(m.window);
        if (it != r.windows.end()) procedure = it->second.procedure;
    }
    if (procedure != nullptr) procedure(m.window, m.message, m.messageWord, m.eventWord);
}

// One pump step; `extra` is an additional descriptor to watch (or -1), and
// `extraReady` tells whether it became ready.
bool PumpStep(int extraFd, short extraEvents, bool* extraReady) {
    // The result tells whether a message was taken from the queue. False can still mean progress:
    // the wait may have queued messages, which the following steps dispatch one at a time.
    ThreadLoop& loop = ThisLoop();
    int timeoutMs = kPumpQuantumMs;
    {
        std::unique_lock<std::mutex> lock(loop.mutex);
        uint64_t now = MonotonicMs();
        for (Timer& t : loop.timers) {
            // pending keeps at most one tick of a timer in the queue, and missed ticks are not
            // made up. With an interval of 100 and a due time of 1000, a pump at 1350 queues one
            // tick and sets the next for 1450.
            if (!t.pending && now >= t.dueMs) {
                t.pending = true;
                t.dueMs = now + t.intervalMs;
                loop.queue.push_back({t.window, kTimerMessage, t.id, 0});
            }
        }
        if (!loop.queue.empty()) {
            Message m = loop.queue.front();
            loop.queue.pop_front();
            if (m.message == kTimerMessage) {
                for (Timer& t : loop.timers)
                    if (t.window == m.window && t.id == m.messageWord) t.pending = false;
            }
            // The procedure may post or set timers on this loop, and the mutex is not recursive:
            // holding it here would deadlock.
            lock.unlock();
            Dispatch(m);
            return true;
        }
        // An empty queue means no timer is pending, so the nearest due time limits the wait. With
        // 10 ms left, poll waits 10 ms if the quantum is longer.
        for (const Timer& t : loop.timers) {
            uint64_t left = t.dueMs > now ? t.dueMs - now : 0;
            if (left < static_cast<uint64_t>(timeoutMs)) timeoutMs = static_cast<int>(left);
        }
    }

    // The queue is empty: wait for something to happen.  The arrays are
    // kept per thread (this part never runs a window procedure, so it is
    // never re-entered).
    thread_local std::vector<pollfd> fds;
    thread_local std::vector<SocketHandle> handles;
    thread_local std::vector<Message> posted;
    fds.clear();
    handles.clear();
    posted.clear();
    // Index 0 is the wake descriptor and index 1 the extra one when given, so the selected sockets
    // begin at 1 or 2 and fds[i] belongs to handles[i - firstSelected].
    fds.push_back({loop.wakeFd, POLLIN, 0});
    if (extraFd >= 0) fds.push_back({extraFd, extraEvents, 0});
    size_t firstSelected = fds.size();
    {
        SelectionTable& t = Selections();
        if (t.count.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<std::mutex> lock(t.mutex);
            for (auto& entry : t.sockets) {
                // Each thread polls only the sockets whose window it owns, so what it finds goes
                // to its own queue and needs no wake-up.
                if (entry.second.loop != &loop) continue;
                short events = PollEventsOf(entry.second);
                // poll reports errors and hang-ups even when no event is asked for; a finished
                // socket left in the list would make it return at once, over and over.
                if (events == 0) continue;
                fds.push_back({static_cast<int>(entry.first), events, 0});
                handles.push_back(entry.first);
            }
        }
    }
    int r = poll(fds.data(), fds.size(), timeoutMs);
    if (r <= 0) return false;
    if (fds[0].revents & POLLIN) {
        // One read sets the counter back to zero however many posts were made. Left unread, it
        // would end every later poll at once.
        uint64_t count;
        ssize_t n = read(loop.wakeFd, &count, sizeof count);
        (void)n;
    }
    // Any bit counts, errors and hang-ups included, so the waiter goes on to its socket call
    // instead of waiting for ever.
    if (extraFd >= 0 && fds[1].revents != 0 && extraReady != nullptr) *extraReady = true;
    {
        SelectionTable& t = Selections();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (size_t i = firstSelected; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            // The selection may have ended or passed to another thread's window during the poll,
            // so it is looked up again rather than remembered.
            auto it = t.sockets.find(handles[i - firstSelected]);
            if (it == t.sockets.end() || it->second.loop != &loop) continue;
            CollectEvents(it->first, it->second, fds[i].revents, posted);
        }
    }
    if (!posted.empty()) {
        std::lock_guard<std::mutex> lock(loop.mutex);
        for (const Message& m : posted) loop.queue.push_back(m);
    }
    return false;
}

}  // namespace

bool HasEventWindow(WindowHandle window) { return LoopOf(window) != nullptr; }

// ---- Window classes and windows ----

bool RegisterWindowClass(const char* name, WindowProcedure procedure) {
    if (name == nullptr || *name == '\0' || procedure == nullptr) return false;
    WindowRegistry& r = Windows();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.classes.emplace(name, procedure).second;
}

// Existing windows keep their procedure, because each record holds its own copy of it.
bool UnregisterWindowClass(const char* name) {
    if (name == nullptr) return false;
    WindowRegistry& r = Windows();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.classes.erase(name) > 0;
}

bool IsWindowClassRegistered(const char* name) {
    if (name == nullptr) return false;
    WindowRegistry& r = Windows();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.classes.count(name) > 0;
}

WindowHandle CreateEventWindow(const char* className) {
    if (className == nullptr) return 0;
    // Called for its effect: it makes tLoop, which the record below stores. With a null loop,
    // LoopOf would report the new window as missing.
    ThisLoop();
    WindowRegistry& r = Windows();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.classes.find(className);
    if (it == r.classes.end()) return 0;
    WindowHandle window = r.next++;
    r.windows[window] = WindowRecord{it->second, tLoop};
    return window;
}

bool DestroyEventWindow(WindowHandle window) {
    std::shared_ptr<ThreadLoop> loop;
    {
        WindowRegistry& r = Windows();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.windows.find(window);
        if (it == r.windows.end()) return false;
        // The record goes first, so that new posts and timers for the window are refused; this
        // local pointer keeps the loop alive while its selections, which hold it as a raw pointer,
        // and its queue are cleared.
        loop = it->second.loop;
        r.windows.erase(it);
    }
    EraseSelections(window);
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->timers.erase(std::remove_if(loop->timers.begin(), loop->timers.end(),
                                      [&](const Timer& t) { return t.window == window; }),
                       loop->timers.end());
    RemoveMessages(*loop, [&](const Message& m) { return m.window == window; });
    return true;
}

intptr_t DefaultWindowProcedure(WindowHandle, unsigned, uintptr_t, intptr_t) { return 0; }

// ---- Messages and timers ----

bool PostWindowMessage(WindowHandle window, unsigned message, uintptr_t messageWord, intptr_t eventWord) {
    std::shared_ptr<ThreadLoop> loop = LoopOf(window);
    if (!loop) return false;
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        loop->queue.push_back({window, message, messageWord, eventWord});
    }
    // The owner thread looks at its queue before it polls, so its own posts need no wake-up. A
    // thread without a loop has a null tLoop and wakes the owner as well.
    if (loop.get() != tLoop.get()) loop->Wake();
    return true;
}

bool SetWindowTimer(WindowHandle window, uintptr_t id, unsigned intervalMs) {
    std::shared_ptr<ThreadLoop> loop = LoopOf(window);
    if (!loop) return false;
    unsigned interval = std::max(intervalMs, kMinimumTimerMs);
    uint64_t due = MonotonicMs() + interval;
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        bool found = false;
        for (Timer& t : loop->timers) {
            if (t.window == window && t.id == id) {
                t.intervalMs = interval;
                t.dueMs = due;
                t.pending = false;
                found = true;
            }
        }
        // A restarted timer starts its interval afresh: a tick of its earlier
        // run that still waits in the queue goes.
        if (found) RemoveTimerMessages(*loop, window, id);
        else loop->timers.push_back({window, id, interval, due, false});
    }
    // Another thread may be in a poll whose timeout was worked out without this timer; the wake
    // makes it compute a new one.
    if (loop.get() != tLoop.get()) loop->Wake();
    return true;
}

bool KillWindowTimer(WindowHandle window, uintptr_t id) {
    std::shared_ptr<ThreadLoop> loop = LoopOf(window);
    if (!loop) return false;
    std::lock_guard<std::mutex> lock(loop->mutex);
    size_t before = loop->timers.size();
    loop->timers.erase(std::remove_if(loop->timers.begin(), loop->timers.end(),
                                      [&](const Timer& t) { return t.window == window && t.id == id; }),
                       loop->timers.end());
    RemoveTimerMessages(*loop, window, id);
    return loop->timers.size() != before;
}

bool PumpOneMessage() { return PumpStep(-1, 0, nullptr); }

// ---- Socket event selection ----

int AsyncSelect(SocketHandle socket, WindowHandle window, unsigned message, unsigned mask) {
    int fd = static_cast<int>(socket);
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return SocketErrorFromErrno(errno);
    SelectionTable& t = Selections();
    if (mask == 0) {
        std::lock_guard<std::mutex> lock(t.mutex);
        // Only the selection ends: messages already queued stay, and the socket's blocking mode is
        // not changed back.
        t.sockets.erase(socket);
        t.count.store(static_cast<int>(t.sockets.size()));
        return 0;
    }
    std::shared_ptr<ThreadLoop> loop = LoopOf(window);
    if (!loop) return kErrInvalid;
    if (SetNonBlocking(socket, true) != 0) return LastSocketError();
    sockaddr_storage peer;
    socklen_t peerLen = sizeof peer;
    bool connected = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0;
    // A connect already under way is reported when it ends.
    bool connecting = false;
    if (!connected) {
        tcp_info info;
        socklen_t infoLen = sizeof info;
        // TCP_SYN_SENT is a connect still waiting for its answer. On a socket that is not TCP the
        // option fails and connecting stays false.
        connecting = getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLen) == 0 && info.tcpi_state == TCP_SYN_SENT;
    }
    Selection s;
    s.window = window;
    s.message = message;
    s.mask = mask;
    s.loop = loop.get();
    s.connected = connected;
    s.connectPending = connecting;
    s.readEnabled = (mask & kEventRead) != 0;
    s.writeEnabled = (mask & kEventWrite) != 0;
    s.closeEnabled = (mask & kEventClose) != 0;
    s.closeDeferred = false;
    s.peerClosed = false;
    std::lock_guard<std::mutex> lock(t.mutex);
    // A new call replaces the old selection whole: masks do not add up, and all selected events
    // are enabled afresh, so data that already waits gives a read event.
    t.sockets[socket] = s;
    t.count.store(static_cast<int>(t.sockets.size()));
    return 0;
}

bool ReadEventArmed(SocketHandle socket) {
    bool armed = false;
    WithSelection(socket, [&](Selection& s) {
        armed = s.connected && !s.connectPending && !s.peerClosed && s.readEnabled && (s.mask & kEventRead);
    });
    return armed;
}

void NoteSocketReceive(SocketHandle socket) {
    WithSelection(socket, [](Selection& s) {
        // Data may still be left after this receive: with the flag on again, the next poll posts
        // another read event for it, or finds the end that was put off.
        s.readEnabled = (s.mask & kEventRead) != 0;
        s.closeDeferred = false;
    });
}

void NoteSocketSendBlocked(SocketHandle socket) {
    // Meant for a send that found no room: until this call no further write event follows the
    // first.
    WithSelection(socket, [](Selection& s) { s.writeEnabled = (s.mask & kEventWrite) != 0; });
}

void NoteSocketConnectStarted(SocketHandle socket) {
    // connected goes off so that only the connect's outcome is polled for; read and write events
    // wait until CollectEvents has reported it.
    WithSelection(socket, [](Selection& s) {
        s.connectPending = true;
        s.connected = false;
        s.peerClosed = false;
    });
}

// A connect that finished at once is reported like one that took time: the
// next poll finds the socket writable and posts the connect event.
void NoteSocketConnected(SocketHandle socket) { NoteSocketConnectStarted(socket); }

// The selection ends, and its events still waiting in the queue go too: a
// new socket may get the same number, and must not receive them.
void NoteSocketClosing(SocketHandle socket) {
    SelectionTable& t = Selections();
    if (t.count.load(std::memory_order_relaxed) == 0) return;
    WindowHandle window = 0;
    unsigned message = 0;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.sockets.find(socket);
        if (it == t.sockets.end()) return;
        window = it->second.window;
        message = it->second.message;
        t.sockets.erase(it);
        t.count.store(static_cast<int>(t.sockets.size()));
    }
    std::shared_ptr<ThreadLoop> loop = LoopOf(window);
    if (!loop) return;
    std::lock_guard<std::mutex> lock(loop->mutex);
    RemoveMessages(*loop, [&](const Message& m) {
        return m.window == window && m.message == message && m.messageWord == socket;
    });
}

// ---- Blocking calls ----

bool IsBlockingCallInProgress() { return tBlocking.inProgress; }

int CancelBlockingCall() {
    if (!tBlocking.inProgress) return kErrInvalid;
    // Only marks the wait; WaitSocketPumping sees it after the current pump step, that is once the
    // window procedure that called this has returned.
    tBlocking.cancelled = true;
    return 0;
}

int WaitSocketPumping(SocketHandle socket, short pollEvents) {
    // A window procedure run by the pump may come back here; a second wait in the same thread is
    // refused.
    if (tBlocking.inProgress) return kErrInProgress;
    // The state is reset on every way out, an exception from a window
    // procedure included.
    struct Scope {
        Scope() { tBlocking = {true, false}; }
        ~Scope() { tBlocking = {false, false}; }
    } scope;
    for (;;) {
        bool ready = false;
        // A step dispatches a queued message or, when none is queued, polls; so waiting messages
        // are handled before readiness is looked at.
        PumpStep(static_cast<int>(socket), pollEvents, &ready);
        if (tBlocking.cancelled) return kErrInterrupted;
        if (ready) return 0;
    }
}

}  // namespace pelko::platform
