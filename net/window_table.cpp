/*
 * Keeps a fixed array of window handles with a parallel array of owners, and uses it to deliver
 * window messages to PSocket objects. A window is entered before its messages can reach an owner
 * and taken out again when it leaves; the window procedure looks the owner up for each message it
 * routes. Lookups scan linearly under one mutex, and handle 0 marks a free slot.
 */
#include "net/window_table.h"

#include <mutex>

#include "pelko.h"

namespace pelko::net {

namespace {

struct EventWindowTable {
    std::mutex mutex;
    platform::WindowHandle windows[kEventWindowSlots] = {};
    PSocket* owners[kEventWindowSlots] = {};
};

// Made on first use and never destroyed, so module unload may still use it.
EventWindowTable& Table() {
    static EventWindowTable* table = new EventWindowTable;
    return *table;
}

}  // namespace

bool EnterEventWindow(platform::WindowHandle window, PSocket* owner) {
    // A zero handle would leave the slot looking free after it was written, so it is refused here.
    if (window == 0) return false;
    EventWindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (int i = 0; i < kEventWindowSlots; ++i) {
        if (t.windows[i] == 0) {
            t.windows[i] = window;
            t.owners[i] = owner;
            return true;
        }
    }
    return false;
}

void LeaveEventWindow(platform::WindowHandle window) {
    if (window == 0) return;
    EventWindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (int i = 0; i < kEventWindowSlots; ++i) {
        if (t.windows[i] == window) {
            t.windows[i] = 0;
            t.owners[i] = nullptr;
            return;
        }
    }
}

PSocket* FindEventWindowOwner(platform::WindowHandle window) {
    if (window == 0) return nullptr;
    EventWindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (int i = 0; i < kEventWindowSlots; ++i)
        if (t.windows[i] == window) return t.owners[i];
    return nullptr;
}

intptr_t EventWindowProcedure(platform::WindowHandle window, unsigned message, uintptr_t messageWord,
                              intptr_t eventWord) {
    if (message != platform::kTimerMessage && message != kLookupDoneMessage && message != kSocketEventMessage)
        return platform::DefaultWindowProcedure(window, message, messageWord, eventWord);
    // The lookup releases the mutex before it returns, so Event may enter or leave windows itself
    // without deadlocking on the non-recursive lock. A message whose window has no entry is
    // dropped with result 0.
    PSocket* owner = FindEventWindowOwner(window);
    if (owner != nullptr) owner->Event(message, messageWord, eventWord);
    return 0;
}

}  // namespace pelko::net
