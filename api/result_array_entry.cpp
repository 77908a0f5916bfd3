// PFreeArray: releases the strings of a result array filled by PPOP3 or PMIME
// and returns the array's count.  An array whose count lies outside 0..256
// is not a result array and is left untouched.
#include "core/result_array.h"
#include "pelko.h"

extern "C" PELKO_API int PFreeArray(intptr_t* resultArray) {
    if (resultArray == nullptr) return 0;
    intptr_t count = resultArray[0];
    if (count < 0 || count > pelko::kMaxResults) return static_cast<int>(count);
    for (intptr_t i = 1; i <= count; ++i) {
        pelko::FreeResultString(reinterpret_cast<char*>(resultArray[i]));
        // A released slot is cleared, so that a second release of the same
        // array frees nothing twice.
        resultArray[i] = 0;
    }
    return static_cast<int>(count);
}
