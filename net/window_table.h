// The process-wide table that routes the messages of event windows to the
// PSocket objects that own them, and the procedure of the event-window class.
//
// It lives with the transport (not with module load in api/) because the
// transport alone uses it: PSocket enters and frees its own entry, and the
// procedure hands timer, look-up and socket messages to PSocket::Event.  The
// table starts empty; the module load code (api/module.cpp) registers the
// class with EventWindowProcedure, and programs that link the transport
// without the module (its tests) register the class themselves.
//
// The table has 256 entries, each a window handle (0 = free) and its object,
// guarded by a lock so that objects may live on several threads.  The lock is
// never held while PSocket::Event runs.
#ifndef PELKO_NET_WINDOW_TABLE_H
#define PELKO_NET_WINDOW_TABLE_H

#include <cstdint>

#include "platform/event_loop.h"

class PSocket;

namespace pelko::net {

constexpr const char* kEventWindowClass = "PELKOWindow";
constexpr int kEventWindowSlots = 256;
// Message numbers of the event windows.
constexpr unsigned kLookupDoneMessage = platform::kUserMessage + 101;   // 1125
constexpr unsigned kSocketEventMessage = platform::kUserMessage + 102;  // 1126
constexpr uintptr_t kTimeoutTimerId = 10;

// Takes the first free entry for the window; false when the table is full.
bool EnterEventWindow(platform::WindowHandle window, PSocket* owner);
// Frees the first entry of the window (if any).
void LeaveEventWindow(platform::WindowHandle window);
// The owner of the window's entry, or null.
PSocket* FindEventWindowOwner(platform::WindowHandle window);

// The procedure of the "PELKOWindow" class: routes the timer message and
// messages 1125 and 1126 to PSocket::Event of the window's table entry.
intptr_t EventWindowProcedure(platform::WindowHandle window, unsigned message, uintptr_t messageWord,
                              intptr_t eventWord);

}  // namespace pelko::net

#endif
