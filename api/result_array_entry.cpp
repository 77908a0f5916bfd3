// PFreeArray: releases the strings of a result array filled by PPOP3 or PMIME
// and returns the array's count.  An array whose count lies outside 0..256
// is not a result array and is left untouched.
#include "core/result_array.h"
#include "pelko.h"

extern "C" PELKO_API int PFreeArray(intptr_t* resultArray) {
    if (resultArray == nullptr) return 0;
    intptr_t count = resultArray[0];
    if (count < 0 || count > pelko::kMaxResults) return static_cast<int>(count);
    pelko::ReleaseResultStrings(resultArray + 1, count);
    return static_cast<int>(count);
}
