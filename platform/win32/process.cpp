// Starting a program in the background with CreateProcess: hidden, without a
// console, inheriting no handle.  The system searches a program name without
// a folder as CreateProcess does (the caller's folder, the current folder,
// the system folders, then PATH, with ".exe" added).
#include "platform/process.h"

#include <windows.h>

#include "platform/win32/win32_text.h"

namespace pelko::platform {

namespace {

// One argument quoted for the program's command-line parser: quotes around
// it when it is empty or holds a space or tab, a backslash doubled before a
// quote or the closing quote, and every quote escaped.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

bool StartDetached(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments[0].empty()) return false;
    std::wstring line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) line += L' ';
        // The program's own name is a path: the engine's '/' is accepted.
        AppendQuoted(line, i == 0 ? win32::SystemPathOf(arguments[i].c_str()) : win32::WideOf(arguments[i].c_str()));
    }
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESHOWWINDOW;
    start.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &start, &started))
        return false;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

}  // namespace pelko::platform
