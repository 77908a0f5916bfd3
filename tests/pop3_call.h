// A POP3 (or IMAP) request as a test sees it: the result count, the error text and the
// result strings (a null slot shows as "<null>"), with the strings released.
#ifndef PELKO_TESTS_POP3_CALL_H
#define PELKO_TESTS_POP3_CALL_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/result_array.h"
#include "platform/file.h"
#include "pop3/pop3_session.h"
#include "support/event_window_class.h"
#include "support/scripted_peer.h"

namespace pelko::test {

struct Pop3Call {
    int result = -1;
    intptr_t count = -1;
    std::string error;
    std::vector<std::string> strings;
};

// A request through `entry` (PPOP3's or PIMAP's whole run), as a test sees it.
using RequestEntry = int (*)(const char*, const char*, const char*, const char*, const char*, intptr_t*, char*);
inline Pop3Call CallEntry(RequestEntry entry, const std::string& server, const std::string& user,
                          const std::string& password, const std::string& command, const char* folder) {
    RegisterEventWindowClass();  // as loading the engine does
    intptr_t array[257] = {};
    array[0] = 77;  // shows whether the count was written
    char error[PELKO_ERROR_SIZE];
    std::snprintf(error, sizeof error, "untouched");
    Pop3Call call;
    call.result = entry(server.c_str(), user.c_str(), password.c_str(), command.c_str(), folder, array, error);
    call.count = array[0];
    call.error = error;
    if (call.count >= 0 && call.count <= 256) {
        for (intptr_t i = 1; i <= call.count; ++i) {
            char* s = reinterpret_cast<char*>(array[i]);
            call.strings.push_back(s ? s : "<null>");
            FreeResultString(s);
        }
    }
    return call;
}

inline Pop3Call CallPop3(const std::string& server, const std::string& user, const std::string& password,
                         const std::string& command, const char* folder) {
    return CallEntry(&pop3::RunRequest, server, user, password, command, folder);
}

// The counter of a time-stamped saved name, folder/YYYYMMDD-HHMMSS + two or
// three digits + ".txt" (the system's separator after the folder); empty
// when `path` is not such a name.
inline std::string TimeStampCounter(const std::string& path, const std::string& folder) {
    const std::string prefix = folder + platform::kPathSeparator;
    auto digits = [&](size_t at, size_t n) {
        for (size_t i = at; i < at + n; ++i)
            if (i >= path.size() || path[i] < '0' || path[i] > '9') return false;
        return true;
    };
    size_t at = prefix.size();
    if (path.compare(0, at, prefix) != 0 || !digits(at, 8) || path.size() < at + 9 || path[at + 8] != '-' ||
        !digits(at + 9, 6))
        return "";
    size_t counter = at + 15;
    size_t end = path.size() >= 4 ? path.size() - 4 : 0;
    if (end < counter + 2 || end > counter + 3 || !digits(counter, end - counter) ||
        path.compare(end, 4, ".txt") != 0)
        return "";
    return path.substr(counter, end - counter);
}

// "127.0.0.1:PORT:2": the loopback server with a time-out of two seconds.
inline std::string LoopbackServer(int port) {
    return "127.0.0.1:" + std::to_string(port) + ":2";
}

// Scripts of the scripted server: joined with +, and the usual USER and PASS
// log-in of "bob" with "secret" and the closing QUIT.
using Script = std::vector<PeerStep>;

inline Script operator+(Script a, const Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline const Script kLogin = {Send("+OK ready\r\n"), Expect("USER bob"), Send("+OK\r\n"),
                              Expect("PASS secret"), Send("+OK logged in\r\n")};
inline const Script kQuit = {Expect("QUIT"), Send("+OK bye\r\n")};

}  // namespace pelko::test

#endif
