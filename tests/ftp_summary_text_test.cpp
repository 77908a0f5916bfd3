// The numbers and the summary line that a transfer writes to the log, and
// the port of an EPSV reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/ascii.h"
#include "ftp/ftp_text.h"

namespace {

TEST(FtpSummaryText, ThousandthsAreCutNotRounded) {
    struct Case {
        int64_t value;
        const char* text;
    } cases[] = {
        {1500, "1.50"}, {42, "0.04"}, {12345, "12.34"}, {0, "0.00"},
        {999, "0.99"},  {1009, "1.00"}, {5000000000000LL, "5000000000.00"},
    };
    for (const Case& c : cases) {
        char out[32];
        pelko::ftp::FormatThousandths(c.value, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.value;
    }
}

TEST(FtpSummaryText, SummaryLine) {
    struct Case {
        const char* verb;
        int64_t bytes;
        int64_t ms;
        const char* text;
    } cases[] = {
        {"received", 3000, 1500, "3000 bytes received in 1.50 seconds (2.00 Kbytes/sec)"},
        // Below 10 ms counts as 10 ms, so an empty or instant transfer has a rate.
        {"sent", 0, 0, "0 bytes sent in 0.01 seconds (0.00 Kbytes/sec)"},
        {"sent", 1000, 3, "1000 bytes sent in 0.01 seconds (100.00 Kbytes/sec)"},
        // Sizes beyond 32 bits keep their value and the rate does not overflow.
        {"received", 6000000000LL, 2000,
         "6000000000 bytes received in 2.00 seconds (3000000.00 Kbytes/sec)"},
        // Past 9 petabytes the rate stays exact, and one beyond 64 bits is
        // shown at the largest value rather than wrapping.
        {"sent", 9223372036854776LL, 3000,
         "9223372036854776 bytes sent in 3.00 seconds (3074457345618.25 Kbytes/sec)"},
        {"sent", INT64_MAX, 10,
         "9223372036854775807 bytes sent in 0.01 seconds (9223372036854775.80 Kbytes/sec)"},
    };
    for (const Case& c : cases) {
        char out[160];
        pelko::ftp::FormatTransferSummary(out, sizeof out, c.verb, c.bytes, c.ms);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(FtpSummaryText, PrefixIgnoresAsciiCase) {
    EXPECT_TRUE(pelko::StartsNoCase("pAsS secret", "PASS "));
    EXPECT_TRUE(pelko::StartsNoCase("pasv", "PASV"));
    EXPECT_FALSE(pelko::StartsNoCase("PAS", "PASV"));
    EXPECT_FALSE(pelko::StartsNoCase("PASSWORD", "PASS "));
}

TEST(FtpExtendedPassive, PortOfTheReply) {
    struct Case {
        const char* reply;
        int port;
    } cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)\r\n", 6446},
        {"229 ok (!!!1!)", 1},
        {"229 ok (|||65535|)", 65535},
        {"229 (|||0|)", -1},
        {"229 (|||65536|)", -1},
        {"229 (|||1234567|)", -1},
        {"229 (|||6446)", -1},
        {"229 (||6446|)", -1},
        {"229 (|2|::1|6446|)", -1},  // names an address: not an EPSV reply
        {"229 (111444611)", -1},     // a digit cannot be the delimiter
        {"229 (   6446 )", -1},
        {"229 Entering Extended Passive Mode", -1},
        {"229 (", -1},
        {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(pelko::ftp::ExtendedPassivePort(c.reply), c.port) << c.reply;
    EXPECT_EQ(pelko::ftp::ExtendedPassivePort(nullptr), -1);
}

}  // namespace
