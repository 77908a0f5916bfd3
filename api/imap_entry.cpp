// PIMAP: one IMAP dialogue for one command (imap/imap_session.h).  The
// request is checked field by field in PPOP3's order and the first failure
// is reported in the caller's error buffer before anything is sent; see
// docs/imap.md for the commands and texts.
#include "codec/text_mode.h"
#include "imap/imap_session.h"
#include "pelko.h"

extern "C" PELKO_API int PIMAP(const char* server, const char* user, const char* password,
                               const char* command, const char* folder, intptr_t* resultArray,
                               char* error) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    return pelko::imap::RunRequest(server, user, password, command, folder, resultArray, error);
}
