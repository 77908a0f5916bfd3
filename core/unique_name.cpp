#include "core/unique_name.h"

#include "core/path_text.h"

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
    const char* separator = SeparatorAfter(folder);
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

namespace {

// Takes base + counter + ".txt" with `take` (a creation or a move that
// fails on a taken name) for the first counter from `counter` on whose name
// is free; true with the counter used, false when the folder refuses the
// file or the counters run out.
template <typename Take>
bool TakeFrom(const char* base, unsigned long counter, char* out, unsigned long* used, Take take) {
    for (; FormatCandidate(base, counter, out); ++counter) {
        if (take(out)) {
            *used = counter;
            return true;
        }
        // Taken (by a file, a folder or a link, even one that points
        // nowhere, which cannot become the file either): try the next
        // counter.  No entry there means the folder itself refuses the file.
        if (!PathEntryExists(out)) break;
    }
    return false;
}

// The base of the last file this thread created and the counter after it.
// Saving many files in one second would otherwise test every name taken so
// far before each new one; starting after the last one makes a burst cost
// one test per file.
struct LastCreated {
    char base[kUniqueNameSize];
    unsigned long next;
};
thread_local LastCreated tLastCreated = {{0}, 0};

}  // namespace

namespace {

// Takes a unique name of `folder` with `take`, starting after the last one
// this thread took in the same second.
template <typename Take>
bool TakeUniqueName(const char* folder, char* out, Take take) {
    char base[kUniqueNameSize];
    if (!FormatBase(folder, base, sizeof base)) {
        out[0] = '\0';
        return false;
    }
    LastCreated& last = tLastCreated;
    unsigned long start = std::strcmp(base, last.base) == 0 ? last.next : 0;
    unsigned long used = 0;
    bool taken = TakeFrom(base, start, out, &used, take);
    // Past the last one nothing fits any more: search the whole range.
    if (!taken && start > 0) taken = TakeFrom(base, 0, out, &used, take);
    if (!taken) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(last.base, base, sizeof base);
    last.next = used + 1;
    return true;
}

}  // namespace

FileHandle CreateUniqueFile(const char* folder, char* out) {
    if (out == nullptr) return kInvalidFile;
    FileHandle file = kInvalidFile;
    TakeUniqueName(folder, out, [&file](const char* name) {
        file = CreateExclusive(name);
        return file != kInvalidFile;
    });
    return file;
}

bool MoveToUniqueName(const char* from, const char* folder, char* out) {
    if (out == nullptr || from == nullptr) return false;
    return TakeUniqueName(folder, out, [from](const char* name) { return MoveToNewName(from, name); });
}

}  // namespace pelko
