// Small text helpers of the FTP client: the numbers of the transfer
// summaries, the port of an EPSV reply and the EPRT command.  Case-blind prefix tests are
// core's (core/ascii.h).
#ifndef PELKO_FTP_FTP_TEXT_H
#define PELKO_FTP_FTP_TEXT_H

#include <cstddef>
#include <cstdint>

#include "platform/socket_api.h"

namespace pelko::ftp {

// A value in thousandths as its whole part, a point and the next two digits,
// cut rather than rounded: 1500 gives "1.50", 42 "0.04", 12345 "12.34".
void FormatThousandths(int64_t value, char* out, size_t size);

// The summary line of a transfer: "%lld bytes <verb> in <seconds> seconds
// (<rate> Kbytes/sec)".  An elapsed time below 10 ms counts as 10 ms; the rate
// is bytes per second in thousandths, computed in 64 bits.
void FormatTransferSummary(char* out, size_t size, const char* verb, int64_t bytes,
                           int64_t elapsedMs);

// The port of an EPSV reply, "229 Entering Extended Passive Mode (|||6446|)":
// after the first '(' a delimiter (any printable character but a digit or
// a blank), two more of it with nothing between (the reply names no address:
// the data connection goes to the control connection's peer), the port
// 1..65535, the delimiter and ')'.  -1 for any other text.
int ExtendedPassivePort(const char* reply);

// The EPRT command that announces a listening address, "EPRT |1|192.0.2.7|6446|"
// or "EPRT |2|2001:db8::7|6446|" (RFC 2428).  The zone of a link-local
// address means something on this machine only: it is never shown.
void FormatEprtCommand(const platform::NetAddress& address, char* out, size_t size);

}  // namespace pelko::ftp

#endif
