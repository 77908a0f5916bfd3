#include "core/unique_name.h"

#include <cstdio>
#include <cstring>

#include "core/mapped_file.h"
#include "platform/clock.h"

namespace pelko {

using namespace pelko::platform;

namespace {

// folder + '/' (unless it ends with one) + the time stamp of the current
// second; false (and `base` empty) for a null or too long folder.
bool FormatBase(const char* folder, char* base, size_t size) {
    base[0] = '\0';
    if (folder == nullptr) return false;
    size_t length = strnlen(folder, kUniqueFolderMax + 1);
    if (length > kUniqueFolderMax) return false;
    LocalTime t = GetLocalTime();
    const char* separator = (length > 0 && folder[length - 1] == '/') ? "" : "/";
    int n = std::snprintf(base, size, "%s%s%d%02d%02d-%02d%02d%02d", folder, separator, t.year,
                          t.month, t.day, t.hour, t.minute, t.second);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        base[0] = '\0';
        return false;
    }
    return true;
}

// base + counter ("%02d" below 100, "%03d" from there) + ".txt"; false (and
// `out` empty) when it does not fit the name buffer.
bool FormatCandidate(const char* base, unsigned long counter, char* out) {
    int n = std::snprintf(out, kUniqueNameSize, counter < 100 ? "%s%02lu.txt" : "%s%03lu.txt",
                          base, counter);
    if (n < 0 || static_cast<size_t>(n) >= kUniqueNameSize) {
        out[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace

char* MakeUniqueName(const char* folder, char* out) {
    if (out == nullptr) return out;
    char base[kUniqueNameSize];
    if (!FormatBase(folder, base, sizeof base)) {
        out[0] = '\0';
        return out;
    }
    // Only an existing plain file makes a candidate taken; the counter is
    // bounded by the files present, since every step tests one more name.
    for (unsigned long counter = 0; FormatCandidate(base, counter, out); ++counter) {
        if (FileExists(out) != 1) break;
    }
    return out;
}

FileHandle CreateUniqueFile(const char* folder, char* out) {
    if (out == nullptr) return kInvalidFile;
    char base[kUniqueNameSize];
    if (!FormatBase(folder, base, sizeof base)) {
        out[0] = '\0';
        return kInvalidFile;
    }
    for (unsigned long counter = 0; FormatCandidate(base, counter, out); ++counter) {
        // A folder of that name cannot become the file either: skip it too.
        if (FileExists(out) != -1) continue;
        FileHandle file = CreateExclusive(out);
        if (file != kInvalidFile) return file;
        // Taken between the test and the creation: try the next counter.
        // Still missing means the folder itself refuses the file.
        if (FileExists(out) == -1) break;
    }
    out[0] = '\0';
    return kInvalidFile;
}

}  // namespace pelko
