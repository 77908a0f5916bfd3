// ImapMail: one IMAP command through PIMAP for host languages, as RcvMail
// is for POP3: the strings come back as a variant array; a command that
// returns none (or fails) gives its text, for instance DELE's count.
#include "api/host_marshal.h"
#include "codec/text_mode.h"
#include "pelko_host.h"

extern "C" PELKO_API PVARIANT PELKO_STDCALL ImapMail(PBSTR* server, PBSTR* user, PBSTR* password, PBSTR* command,
                                                     PBSTR* folder) {
    using namespace pelko::host;
    pelko::TextModeScope textMode;  // the mode this call runs in
    return CallReceiveEntry(&PIMAP, Arg(server), Arg(user), Arg(password), Arg(command), Arg(folder));
}
