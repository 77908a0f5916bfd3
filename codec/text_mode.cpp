#include "codec/text_mode.h"

#include <atomic>

#include "platform/thread_text.h"

namespace pelko {

namespace {
std::atomic<int> processMode{static_cast<int>(TextMode::Classic)};
thread_local int entryMode = -1;  // -1 outside every entry
}  // namespace

int SetTextMode(int mode) {
    if (mode < static_cast<int>(TextMode::Classic) || mode > static_cast<int>(TextMode::Utf8)) return -1;
    return processMode.exchange(mode);
}

TextMode ProcessTextMode() { return static_cast<TextMode>(processMode.load()); }

TextModeScope::TextModeScope() : outer_(entryMode < 0) {
    if (!outer_) return;
    entryMode = processMode.load();
    platform::SetThreadTextUtf8(entryMode == static_cast<int>(TextMode::Utf8));
}

TextModeScope::~TextModeScope() {
    if (!outer_) return;
    entryMode = -1;
    platform::SetThreadTextUtf8(false);
}

TextMode EntryTextMode() { return entryMode < 0 ? ProcessTextMode() : static_cast<TextMode>(entryMode); }

}  // namespace pelko
