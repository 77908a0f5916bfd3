// The caller's error buffer: every C entry that takes `char* error` writes
// its message there, cut to fit PELKO_ERROR_SIZE bytes with the terminator.
#ifndef PELKO_CORE_ERROR_TEXT_H
#define PELKO_CORE_ERROR_TEXT_H

#include "pelko.h"

namespace pelko {

// Copies `text` into `error` (PELKO_ERROR_SIZE bytes), cut to
// PELKO_ERROR_SIZE - 1 characters and zero-terminated.  A null `error` is
// ignored and a null `text` clears the buffer; `text` may lie inside `error`.
void SetErrorText(char* error, const char* text);

// SetErrorText, then 0: the failure result of the checks that report into
// the caller's error buffer.
inline int FailWith(char* error, const char* text) {
    SetErrorText(error, text);
    return 0;
}

}  // namespace pelko

#endif
