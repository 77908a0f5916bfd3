// Small text helpers of the FTP client: the numbers of the transfer
// summaries and the port of an EPSV reply.  Case-blind prefix tests are
// core's (core/ascii.h).
#ifndef PELKO_FTP_FTP_TEXT_H
#define PELKO_FTP_FTP_TEXT_H

#include <cstddef>
#include <cstdint>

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

}  // namespace pelko::ftp

#endif
