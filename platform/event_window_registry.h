// What the POSIX layer's other files know of the registry of event windows
// (event_loop.cpp).  Included by the layer's own files only.
#ifndef PELKO_PLATFORM_EVENT_WINDOW_REGISTRY_H
#define PELKO_PLATFORM_EVENT_WINDOW_REGISTRY_H

#include "platform/event_loop.h"

namespace pelko::platform {

// True while `window` is an event window (created and not yet destroyed).
bool HasEventWindow(WindowHandle window);

}  // namespace pelko::platform

#endif
