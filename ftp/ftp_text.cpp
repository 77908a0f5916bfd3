/*
 * Turns transfer figures and addresses into the text that the FTP client logs or sends, and reads
 * the port out of an EPSV reply. The summary line gets both its seconds and its rate from the
 * thousandths formatter. The functions share no state, and the formatting ones write through
 * snprintf, which cuts text that is too long for the caller's buffer.
 */
#include "ftp/ftp_text.h"

#include <cstdio>
#include <cstring>

namespace pelko::ftp {

void FormatThousandths(int64_t value, char* out, size_t size) {
    if (value < 0) value = 0;
    std::snprintf(out, size, "%lld.%02lld", static_cast<long long>(value / 1000),
                  static_cast<long long>(value % 1000 / 10));
}

void FormatTransferSummary(char* out, size_t size, const char* verb, int64_t bytes,
                           int64_t elapsedMs) {
    // Keeps the divisor above zero, and the time shown at "0.01" or more.
    if (elapsedMs < 10) elapsedMs = 10;
    if (bytes < 0) bytes = 0;
    // bytes * 1000 needs more than 64 bits beyond 9 petabytes: the rate is
    // formed from the quotient and the remainder (exact, and in 64 bits on
    // every target), and a rate that does not fit shows the largest.
    const int64_t whole = bytes / elapsedMs;
    const int64_t rest = bytes % elapsedMs;  // below elapsedMs
    int64_t rate = INT64_MAX;
    // Leaves room for the product and a part of up to 999. 5000 bytes in 1500 ms give whole 3,
    // rest 500, part 333 and rate 3333, shown as "3.33".
    if (whole <= (INT64_MAX - 999) / 1000) {
        const int64_t part = rest <= INT64_MAX / 1000
                                 ? rest * 1000 / elapsedMs
                                 : static_cast<int64_t>(static_cast<long double>(rest) * 1000 / elapsedMs);
        rate = whole * 1000 + part;
    }
    char seconds[32];
    char kbytes[32];
    FormatThousandths(elapsedMs, seconds, sizeof seconds);
    FormatThousandths(rate, kbytes, sizeof kbytes);
    std::snprintf(out, size, "%lld bytes %s in %s seconds (%s Kbytes/sec)",
                  static_cast<long long>(bytes), verb, seconds, kbytes);
}

int ExtendedPassivePort(const char* reply) {
    if (reply == nullptr) return -1;
    const char* p = std::strchr(reply, '(');
    if (p == nullptr) return -1;
    const char d = *++p;
    if (d < '!' || d > '~' || (d >= '0' && d <= '9')) return -1;
    // A reply that ends early stops here at its terminator, which cannot equal d.
    if (p[1] != d || p[2] != d) return -1;
    p += 3;
    long port = 0;
    int digits = 0;
    // Six digits at most keep port from overflowing; a seventh stays at p and fails the delimiter
    // test below.
    while (*p >= '0' && *p <= '9' && digits < 6) {
        port = port * 10 + (*p++ - '0');
        ++digits;
    }
    if (digits == 0 || port < 1 || port > 65535 || p[0] != d || p[1] != ')') return -1;
    return static_cast<int>(port);
}

void FormatEprtCommand(const platform::NetAddress& address, char* out, size_t size) {
    platform::NetAddress shown = address;
    shown.scope = 0;
    char text[platform::kAddressTextSize];
    platform::FormatAddress(shown, text, sizeof text);
    std::snprintf(out, size, "EPRT |%d|%s|%d|", shown.family == 6 ? 2 : 1, text, platform::HostPort(shown.port));
}

}  // namespace pelko::ftp
