// PSortMail: the saved mail files of a folder, filtered by a header line,
// ordered by another, and optionally deleted.
#include <cstdlib>
#include <cstring>
#include <new>

#include "mime/sort_mail.h"
#include "pelko.h"
#include "platform/file.h"
#include "platform/global_memory.h"
#include "codec/text_mode.h"

extern "C" PELKO_API char** PSortMail(int* count, const char* folder, const char* key, unsigned flags,
                                      const char* filter, int remove) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    if (count != nullptr) *count = 0;
    if (folder == nullptr || pelko::platform::GetPathKind(folder) != pelko::platform::PathKind::Folder)
        return nullptr;
    std::vector<std::string> names;
    try {
        names = pelko::SortMailFolder(folder, key, flags, filter, remove != 0);
    } catch (...) {
        // Out of memory: nothing is returned (files already deleted stay
        // deleted; the deletion step allocates nothing it can fail on).
        return nullptr;
    }
    if (names.empty()) return nullptr;

    // The list and every name come from the system's global memory (malloc
    // here, GlobalAlloc on Windows); the list ends with a null pointer after
    // the last name.
    using pelko::platform::AllocGlobal;
    using pelko::platform::FreeGlobal;
    char** list = static_cast<char**>(AllocGlobal((names.size() + 1) * sizeof(char*)));
    if (list == nullptr) return nullptr;
    size_t stored = 0;
    for (const std::string& name : names) {
        char* copy = static_cast<char*>(AllocGlobal(name.size() + 1));
        if (copy == nullptr) {
            for (size_t i = 0; i < stored; ++i) FreeGlobal(list[i]);
            FreeGlobal(list);
            return nullptr;
        }
        std::memcpy(copy, name.c_str(), name.size() + 1);
        list[stored++] = copy;
    }
    list[stored] = nullptr;
    if (count != nullptr) *count = static_cast<int>(stored);
    return list;
}
