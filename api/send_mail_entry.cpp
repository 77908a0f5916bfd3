// PSendMail: the C entry that sends one mail over a connection of its own.
#include "pelko.h"
#include "smtp/send_request.h"
#include "codec/text_mode.h"

extern "C" PELKO_API int PSendMail(const char* server, const char* to, const char* from,
                                   const char* subject, const char* body, const char* files,
                                   char* error) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    PSocket connection;
    int result = pelko::SendRequest(server, to, from, subject, body, files, error, connection);
    // The mail is accepted; QUIT's reply adds nothing, so it is not awaited.
    if (result == 1) connection.WriteString("QUIT\r\n", 6);
    return result;
}
