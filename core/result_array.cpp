#include "core/result_array.h"

#include <cstring>

namespace pelko {

char* NewResultString(const char* text, int n) {
    if (text == nullptr) text = "";
    size_t len = n < 0 ? std::strlen(text) : static_cast<size_t>(n);
    char* copy = new char[len + 1];
    std::memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

void FreeResultString(char* text) { delete[] text; }

void ReleaseResultStrings(intptr_t* strings, intptr_t count) {
    for (intptr_t i = 0; i < count; ++i) {
        FreeResultString(reinterpret_cast<char*>(strings[i]));
        strings[i] = 0;
    }
}

bool AppendResult(intptr_t* array, char* text) {
    intptr_t count = array[0];
    // With a count of 255 the string goes to element 256, the last, so the array needs 257
    // elements.
    if (count < 0 || count >= kMaxResults) {
        FreeResultString(text);
        return false;
    }
    array[count + 1] = reinterpret_cast<intptr_t>(text);
    array[0] = count + 1;
    return true;
}

}  // namespace pelko
