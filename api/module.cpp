// Process-wide state of the engine, set up when the shared library is loaded
// and torn down when it is unloaded: the socket layer's start-up (Windows
// Sockets needs one; the POSIX layer has nothing to start) and the
// "PELKOWindow" class whose procedure routes the event windows' messages to
// PSocket (net/window_table.h).  The table of event windows starts empty on
// first use.
#include "net/window_table.h"
#include "platform/event_loop.h"
#include "platform/socket_api.h"

namespace {

// Whether the event-window class is registered, and the start-up result of
// the socket layer (0 = started).
bool gWindowClassRegistered = false;
int gSocketStartup = -1;

__attribute__((constructor)) void PelkoModuleLoad() {
    gSocketStartup = pelko::platform::SocketStartup(1, 1);
    if (!gWindowClassRegistered)
        gWindowClassRegistered = pelko::platform::RegisterWindowClass(pelko::net::kEventWindowClass,
                                                                      pelko::net::EventWindowProcedure);
}

__attribute__((destructor)) void PelkoModuleUnload() {
    if (gSocketStartup == 0) pelko::platform::SocketCleanup();
    if (gWindowClassRegistered) {
        pelko::platform::UnregisterWindowClass(pelko::net::kEventWindowClass);
        gWindowClassRegistered = false;
    }
}

}  // namespace
