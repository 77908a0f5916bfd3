/*
 * Fills the caller's message buffer; memmove allows the source to overlap the destination.
 */
#include "core/error_text.h"

#include <cstring>

namespace pelko {

void SetErrorText(char* error, const char* text) {
    if (error == nullptr) return;
    size_t n = text == nullptr ? 0 : strnlen(text, PELKO_ERROR_SIZE - 1);
    if (n > 0) std::memmove(error, text, n);
    error[n] = '\0';
}

}  // namespace pelko
