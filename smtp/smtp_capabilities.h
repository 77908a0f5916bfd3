// The capability record of an SMTP session: what the server's EHLO reply
// announced (RFC 5321 4.1.1.1), read line by line as the reply arrives and
// kept for the whole connection, so that every phase of every mail sent on
// it (TLS, authentication, the envelope, DATA) asks the record instead of
// the reply.  A session greeted with HELO has an empty record.
#ifndef PELKO_SMTP_SMTP_CAPABILITIES_H
#define PELKO_SMTP_SMTP_CAPABILITIES_H

#include <cstdint>
#include <string>

namespace pelko {

struct SmtpCapabilities {
    bool startTls = false;      // STARTTLS (RFC 3207)
    bool pipelining = false;    // PIPELINING (RFC 2920)
    bool size = false;          // SIZE (RFC 1870)
    int64_t sizeLimit = 0;      // its limit in bytes; 0: none announced
    bool smtpUtf8 = false;      // SMTPUTF8 (RFC 6531)
    bool eightBitMime = false;  // 8BITMIME (RFC 6152)
    std::string auth;           // the mechanism words of AUTH (and of the old "AUTH=" form)

    // Forgets everything (a new greeting, or EHLO again after STARTTLS).
    void Clear() { *this = SmtpCapabilities(); }
    // Takes one line of a 250 reply to EHLO ("250-PIPELINING", "250 SIZE
    // 10240000"); the first line (the server's name) and unknown keywords
    // change nothing.  Keywords in any case.
    void ReadLine(const char* line);
};

}  // namespace pelko

#endif
