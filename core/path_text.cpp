/*
 * Picks the text that joins a folder to a name; an empty or null folder still gets the separator.
 */
#include "core/path_text.h"

#include <cstring>

#include "core/text.h"
#include "platform/file.h"

namespace pelko {

const char* SeparatorAfter(const char* folder) {
    static const char kSeparator[] = {platform::kPathSeparator, '\0'};
    size_t n = folder != nullptr ? std::strlen(folder) : 0;
    if (n == 0) return kSeparator;
    const char last = folder[n - 1];
    if (last == '/') return "";
    // 0x5C can be a trail byte, so it counts only where FindLastChar finds it too.
    if (platform::kPathSeparator == '\\' && last == '\\' && FindLastChar(folder, '\\') == folder + n - 1) return "";
    return kSeparator;
}

}  // namespace pelko
