// The TLS options that the send, pop3 and ftp commands share (and batch
// sending may take up): --starttls, --tls and --ca-file FILE.
#ifndef PELKO_CLI_TLS_OPTIONS_H
#define PELKO_CLI_TLS_OPTIONS_H

#include <string>

// The help lines of the three options, for the commands' usage texts.
#define PELKO_TLS_OPTIONS_USAGE                                                                  \
    "  --starttls   upgrade the connection with STARTTLS (STLS, AUTH TLS) before logging in;\n" \
    "               fails when the server does not offer it\n"                                  \
    "  --tls        TLS from the start (implicit TLS: SMTP 465, POP3 995, IMAP 993, FTP 990)\n" \
    "  --ca-file    trust the CA certificates of FILE (PEM) instead of the system's store;\n"   \
    "               certificates are always verified (name or address, expiry, issuer)\n"

namespace pelko::cli {

struct TlsOptions {
    enum Mode { None, StartTls, Implicit } mode = None;
    std::string caFile;
};


// Takes argv[i] when it is one of the options (--ca-file with its value,
// advancing i): 1 when taken, 0 when argv[i] is no TLS option, -1 with the
// reason in `error` when it is one used wrongly.
int TakeTlsOption(int argc, char** argv, int& i, TlsOptions& options, std::string& error);

// Makes the CA file the engine's trust (PELKO_CA_FILE) when one was given.
void ApplyTlsOptions(const TlsOptions& options);

// A server field with the engine's last field for the mode appended
// (":starttls" or ":tls"; a tab when the field separates with tabs).
std::string ServerFieldWithTls(const std::string& server, const TlsOptions& options);

}  // namespace pelko::cli

#endif
