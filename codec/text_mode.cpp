#include "codec/text_mode.h"

#include <atomic>

namespace pelko {

namespace {
std::atomic<int> processMode{static_cast<int>(TextMode::Spec)};
thread_local int entryMode = -1;  // -1 outside every entry
}  // namespace

int SetTextMode(int mode) {
    if (mode < static_cast<int>(TextMode::Spec) || mode > static_cast<int>(TextMode::Utf8)) return -1;
    return processMode.exchange(mode);
}

TextMode ProcessTextMode() { return static_cast<TextMode>(processMode.load()); }

TextModeScope::TextModeScope() : outer_(entryMode < 0) {
    if (outer_) entryMode = processMode.load();
}

TextModeScope::~TextModeScope() {
    if (outer_) entryMode = -1;
}

TextMode EntryTextMode() { return entryMode < 0 ? ProcessTextMode() : static_cast<TextMode>(entryMode); }

}  // namespace pelko
