// Test programs that link the transport without the module load code
// (api/module.cpp) register the event-window class themselves, as loading
// the engine does, and start the socket layer as it does (which the
// system needs on Windows).
#ifndef PELKO_TESTS_EVENT_WINDOW_CLASS_H
#define PELKO_TESTS_EVENT_WINDOW_CLASS_H

#include "net/window_table.h"
#include "platform/event_loop.h"
#include "platform/socket_api.h"

namespace pelko::test {

inline void RegisterEventWindowClass() {
    static const int started = platform::SocketStartup(1, 1);
    (void)started;
    if (!platform::IsWindowClassRegistered(net::kEventWindowClass))
        platform::RegisterWindowClass(net::kEventWindowClass, net::EventWindowProcedure);
}

}  // namespace pelko::test

#endif
