// One walk over a folder's entries with FindFirstFileW for the listings of
// file.cpp and directory.cpp: the names in CP932, "." and ".." left out, and
// a name that CP932 cannot hold left out too (it would not open again under
// its CP932 form).
#ifndef PELKO_PLATFORM_WIN32_FOLDER_LISTING_H
#define PELKO_PLATFORM_WIN32_FOLDER_LISTING_H

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/win32_text.h"

namespace pelko::platform::win32 {

// The names of the entries of `folder` that `keep(entry)` accepts.
template <class Keep>
std::vector<std::string> ListEntries(const char* folder, Keep keep) {
    std::vector<std::string> names;
    if (folder == nullptr || *folder == '\0') return names;
    std::wstring pattern = SystemPathOf(folder);
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L"*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const wchar_t* n = found.cFileName;
        if (n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0'))) continue;
        if (!keep(found)) continue;
        bool lossless = true;
        std::string name = NarrowOf(n, std::wcslen(n), &lossless);
        if (lossless) names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

}  // namespace pelko::platform::win32

#endif
