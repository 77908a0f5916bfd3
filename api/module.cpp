// Process-wide state of the engine, set up when the shared library is loaded
// and torn down when it is unloaded: the "PELKOWindow" class whose procedure
// routes the event windows' messages to PSocket (net/window_table.h).  The
// table of event windows starts empty on first use, and sockets need no
// start-up on this platform.
#include "net/window_table.h"
#include "platform/event_loop.h"

namespace {

// Whether the event-window class is registered.
bool gWindowClassRegistered = false;

__attribute__((constructor)) void PelkoModuleLoad() {
    if (!gWindowClassRegistered)
        gWindowClassRegistered = pelko::platform::RegisterWindowClass(pelko::net::kEventWindowClass,
                                                                      pelko::net::EventWindowProcedure);
}

__attribute__((destructor)) void PelkoModuleUnload() {
    if (gWindowClassRegistered) {
        pelko::platform::UnregisterWindowClass(pelko::net::kEventWindowClass);
        gWindowClassRegistered = false;
    }
}

}  // namespace
