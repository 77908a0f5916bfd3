// The options that pelko send and pelko batch take alike (the server, the
// sender, subject, body, attachments, the log-in, --charset, the TLS
// options and -v), and the engine's fields made from them.
#ifndef PELKO_CLI_MAIL_OPTIONS_H
#define PELKO_CLI_MAIL_OPTIONS_H

#include <string>
#include <vector>

#include "cli/tls_options.h"

namespace pelko::cli {

struct MailOptions {
    std::string server, from, subject, body, user, mechanism, tokenFile;
    bool hasSubject = false, hasBody = false, verbose = false;
    std::vector<std::string> files;
    TlsOptions tls;
};

enum class OptionTaken {
    No,     // argv[i] is none of the shared options
    Yes,    // taken (with its value, i advanced)
    Usage,  // a usage error, the reason in `why`
    Failed  // a file could not be read (the reason printed after `tool`)
};

// Takes argv[i] when it is a shared option: a TLS option, -v, or one of
// --server --from --subject --body --body-file --file --user --mechanism
// --token-file --charset with its value.  --charset takes effect at once.
OptionTaken TakeMailOption(const char* tool, int argc, char** argv, int& i, MailOptions& out, std::string& why);

// The engine's fields of the mail, each converted without loss.  The
// sender field carries the log-in's secret: it is wiped when they go.
struct EngineMail {
    std::string from, to, subject, body, files;
    std::string secret;  // the password or token of --user
    EngineMail() = default;
    EngineMail(const EngineMail&) = delete;
    EngineMail& operator=(const EngineMail&) = delete;
    ~EngineMail();
};

// The secret of --user (PELKO_SMTP_PASSWORD or --token-file), then the
// fields: the sender with its AUTH part, `recipients` (pelko send's
// recipient field, none for batch), the subject, the body and the
// attachment list.  0 when all are ready; 1 when a file or a text failed
// (the reason printed after `tool`); 2 for a usage error (the text in `why`).
int PrepareEngineMail(const char* tool, const MailOptions& options, const std::string* recipients,
                      EngineMail& out, std::string& why);

// The engine's server field: the CA file made the engine's trust, the TLS
// mode appended.
std::string EngineServerField(const MailOptions& options);

}  // namespace pelko::cli

#endif
