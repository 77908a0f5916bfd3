// An IMAP request as a test sees it: the result count, the error text and
// the result strings, with the strings released.
#ifndef PELKO_TESTS_IMAP_CALL_H
#define PELKO_TESTS_IMAP_CALL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/result_array.h"
#include "imap/imap_session.h"
#include "support/event_window_class.h"

namespace pelko::test {

struct ImapCall {
    int result = -1;
    intptr_t count = -1;
    std::string error;
    std::vector<std::string> strings;
};

inline ImapCall CallImap(const std::string& server, const std::string& user, const std::string& password,
                         const std::string& command, const char* folder = nullptr) {
    RegisterEventWindowClass();  // as loading the engine does
    intptr_t array[257] = {};
    array[0] = 77;  // shows whether the count was written
    char error[PELKO_ERROR_SIZE];
    std::snprintf(error, sizeof error, "untouched");
    ImapCall call;
    call.result =
        imap::RunRequest(server.c_str(), user.c_str(), password.c_str(), command.c_str(), folder, array, error);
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

}  // namespace pelko::test

#endif
