// Process-wide state of the engine, set up when the shared library is loaded
// and torn down when it is unloaded: the table of event windows and the
// "PELKOWindow" class whose procedure routes their messages to PSocket
// (net/window_table.h).  Sockets need no start-up on this platform.
#include "net/window_table.h"
#include "platform/event_loop.h"

namespace {

// Whether the event-window class is registered.
bool gWindowClassRegistered = false;

__attribute__((constructor)) void PelkoModuleLoad() {
    pelko::net::ClearEventWindowTable();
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
