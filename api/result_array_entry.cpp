// PFreeArray: releases the strings of a result array filled by PPOP3 or PMIME.
#include "core/result_array.h"
#include "pelko.h"

extern "C" PELKO_API int PFreeArray(intptr_t* resultArray) {
    if (resultArray == nullptr) return 0;
    intptr_t count = resultArray[0];
    if (count < 0 || count > pelko::kMaxResults) return 0;
    for (intptr_t i = 1; i <= count; ++i) {
        pelko::FreeResultString(reinterpret_cast<char*>(resultArray[i]));
        resultArray[i] = 0;
    }
    resultArray[0] = 0;
    return 1;
}
