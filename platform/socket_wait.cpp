#include "platform/socket_wait.h"

#include <poll.h>

#include <mutex>

#include "platform/event_loop.h"

namespace pelko::platform {

namespace {

// The time-out of a wait is a timer of a hidden window of our own (one per
// thread) whose procedure cancels the pumping wait: the timers of other
// windows (the control connection's included) keep their meaning.
const char kWaitClass[] = "PELKOFtpDataWait";
constexpr uintptr_t kWaitTimer = 1;

thread_local bool tWaitTimedOut = false;

intptr_t WaitWindowProcedure(WindowHandle window, unsigned message, uintptr_t messageWord,
                             intptr_t eventWord) {
    if (message == kTimerMessage && messageWord == kWaitTimer) {
        KillWindowTimer(window, kWaitTimer);
        tWaitTimedOut = true;
        CancelBlockingCall();
        return 0;
    }
    return DefaultWindowProcedure(window, message, messageWord, eventWord);
}

struct ThreadWaitWindow {
    WindowHandle window = 0;
    ThreadWaitWindow() {
        static std::once_flag registered;
        std::call_once(registered, [] { RegisterWindowClass(kWaitClass, WaitWindowProcedure); });
        window = CreateEventWindow(kWaitClass);
    }
    ~ThreadWaitWindow() {
        if (window != 0) DestroyEventWindow(window);
    }
};

WindowHandle WaitWindow() {
    thread_local ThreadWaitWindow waitWindow;
    return waitWindow.window;
}

}  // namespace

int WaitSocketFor(SocketHandle socket, unsigned flags, int timeoutMs) {
    int ready = PollSocket(socket, flags, 0);
    if (ready != 0) return ready > 0 ? 1 : -1;
    if (timeoutMs <= 0) return 0;
    // The bounded wait without dispatching: for a thread without a window
    // of ours, and for a wait made from a window procedure while another
    // pumping wait of the thread is in progress (it cannot be nested).
    auto plainWait = [&] {
        int r = PollSocket(socket, flags, timeoutMs);
        return r > 0 ? 1 : r;
    };
    WindowHandle window = WaitWindow();
    tWaitTimedOut = false;
    if (window == 0 || !SetWindowTimer(window, kWaitTimer, static_cast<unsigned>(timeoutMs)))
        return plainWait();
    short events = static_cast<short>(((flags & kWaitReadable) ? POLLIN : 0) |
                                      ((flags & kWaitWritable) ? POLLOUT : 0));
    int rc = WaitSocketPumping(socket, events);
    KillWindowTimer(window, kWaitTimer);
    if (rc == 0) return 1;
    if (tWaitTimedOut) return 0;
    return rc == kErrInProgress ? plainWait() : -1;
}

}  // namespace pelko::platform
