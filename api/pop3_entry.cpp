// PPOP3: one POP3 dialogue for one command (pop3/pop3_session.h).  The
// request is checked field by field in a fixed order and the first failure
// is reported in the caller's error buffer (PELKO_ERROR_SIZE bytes suffice for every text)
// before anything is sent; see docs/pop3.md for the commands and texts.
#include "pelko.h"
#include "pop3/pop3_session.h"
#include "codec/text_mode.h"

extern "C" PELKO_API int PPOP3(const char* server, const char* user, const char* password,
                               const char* command, const char* folder, intptr_t* resultArray,
                               char* error) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    return pelko::pop3::RunRequest(server, user, password, command, folder, resultArray, error);
}
