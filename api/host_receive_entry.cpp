// RcvMail and RcvMail2: one POP3 command through PPOP3 for host languages.
// The strings of the command come back as a variant array; a command that
// returns none (or fails) gives its text, for instance DELE's count.
#include <cstdio>
#include <cstring>

#include "api/host_marshal.h"
#include "pelko_host.h"
#include "codec/text_mode.h"

namespace {

using namespace pelko::host;

// PPOP3 reads a progress procedure from the user field: the name, a tab, the
// procedure's address in decimal.  Names of 100 characters or more leave the
// field empty, which PPOP3 refuses as "Invalid NAME field".
constexpr size_t kUserNameLimit = 100;

PVARIANT Receive(PBSTR* server, PBSTR* user, PBSTR* password, PBSTR* command, PBSTR* folder,
                 intptr_t procedure) {
    const char* userText = Arg(user);
    char userField[kUserNameLimit + 32] = "";
    if (procedure != 0) {
        if (std::strlen(userText) < kUserNameLimit)
            std::snprintf(userField, sizeof userField, "%s\t%ld", userText, static_cast<long>(procedure));
        userText = userField;
    }
    return CallReceiveEntry(&PPOP3, Arg(server), userText, Arg(password), Arg(command), Arg(folder));
}

}  // namespace

extern "C" PELKO_API PVARIANT PELKO_STDCALL RcvMail(PBSTR* server, PBSTR* user, PBSTR* password, PBSTR* command,
                                      PBSTR* folder) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    return Receive(server, user, password, command, folder, 0);
}

extern "C" PELKO_API PVARIANT PELKO_STDCALL RcvMail2(PBSTR* server, PBSTR* user, PBSTR* password, PBSTR* command,
                                       PBSTR* folder, intptr_t* progress) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    return Receive(server, user, password, command, folder, progress ? *progress : 0);
}
