// The UTF-8 text mode for the length of a test: set at construction, the
// previous mode back at the end.  An entry's view of the mode is taken by
// a TextModeScope made after it.
#ifndef PELKO_TESTS_SUPPORT_UTF8_MODE_H
#define PELKO_TESTS_SUPPORT_UTF8_MODE_H

#include "codec/text_mode.h"

namespace pelko::test {

class Utf8Mode {
public:
    Utf8Mode() : before_(SetTextMode(static_cast<int>(TextMode::Utf8))) {}
    ~Utf8Mode() { SetTextMode(before_); }
    Utf8Mode(const Utf8Mode&) = delete;
    Utf8Mode& operator=(const Utf8Mode&) = delete;

private:
    int before_;
};

}  // namespace pelko::test

#endif
