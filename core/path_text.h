// Joining a folder and a name in engine text (CP932).
#ifndef PELKO_CORE_PATH_TEXT_H
#define PELKO_CORE_PATH_TEXT_H

namespace pelko {

// The separator to put between `folder` (zero-terminated) and a name: "" when
// the folder ends with one already, else the platform's separator.  A '\\'
// that is the second byte of a Shift_JIS character is part of that
// character, never a separator.
const char* SeparatorAfter(const char* folder);

}  // namespace pelko

#endif
