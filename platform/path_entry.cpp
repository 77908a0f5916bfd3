// Whether a folder entry exists at all, links included.
#include <sys/stat.h>

#include "platform/file.h"

namespace pelko::platform {

bool PathEntryExists(const char* name) {
    // lstat: a symbolic link counts as an entry even when it points nowhere.
    struct stat st;
    return name != nullptr && *name != '\0' && ::lstat(name, &st) == 0;
}

}  // namespace pelko::platform
