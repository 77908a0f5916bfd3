// The text mode of the process: which text the engine's callers give and
// get.  PSetTextMode sets it for the whole process; every entry reads it
// once, when it starts, by making a TextModeScope, and everything the entry
// does below asks EntryTextMode() for that mode.  A change while other
// threads are inside the engine is therefore safe: a call that has started
// keeps the mode it started with, and the next call sees the new one.
//
//   Classic  the engine's text is CP932 (Shift_JIS); mail in other charsets
//            passes through as bytes (the default)
//   Cp932    the engine's text is CP932, and mail in any charset is converted
//            to it on the way in (a character CP932 lacks becomes U+3013 GETA MARK)
//   Utf8     every text into and out of the engine is UTF-8
#ifndef PELKO_CODEC_TEXT_MODE_H
#define PELKO_CODEC_TEXT_MODE_H

namespace pelko {

enum class TextMode { Classic = 0, Cp932 = 1, Utf8 = 2 };

// Sets the process's mode; returns the mode before, or -1 (nothing changed)
// for a value that names no mode.
int SetTextMode(int mode);

// The mode of the process as it is now.
TextMode ProcessTextMode();

// Made at the start of each entry (on its stack): fixes the mode for the
// calls of this thread until it is destroyed (the file services' names
// too, platform/thread_text.h).  Scopes nest: an entry that
// another entry calls (PSortMail calling PMIME) keeps the outer one's mode.
class TextModeScope {
public:
    TextModeScope();
    ~TextModeScope();
    TextModeScope(const TextModeScope&) = delete;
    TextModeScope& operator=(const TextModeScope&) = delete;

private:
    bool outer_;
};

// The mode of the entry running on this thread (the process's mode when no
// entry is running, e.g. in a unit test of an inner module).
TextMode EntryTextMode();

}  // namespace pelko

#endif
