/*
 * Classifies an already open handle by its fstat mode, without a path.
 */
#include "platform/smtp_plain_file.h"

#include <sys/stat.h>

namespace pelko::platform {

bool IsPlainFile(FileHandle file) {
    struct stat st;
    // A failed fstat reads as not plain.
    if (file == kInvalidFile || ::fstat(static_cast<int>(file), &st) != 0) return false;
    return S_ISREG(st.st_mode);
}

}  // namespace pelko::platform
