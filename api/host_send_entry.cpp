// SendMail: PSendMail for host languages.  The result is the empty string on
// success and the error text otherwise, never a status text.
#include "api/host_marshal.h"
#include "pelko_host.h"
#include "codec/text_mode.h"

using namespace pelko::host;

extern "C" PELKO_API PBSTR PELKO_STDCALL SendMail(PBSTR* server, PBSTR* to, PBSTR* from, PBSTR* subject, PBSTR* body,
                                    PBSTR* files) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    char error[kErrorBufferSize] = "";
    int sent = PSendMail(Arg(server), Arg(to), Arg(from), Arg(subject), Arg(body), Arg(files), error);
    return TextResult(sent ? "" : error);
}
