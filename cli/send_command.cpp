// pelko send: sends one mail through an SMTP server with PSendMail.
// Text from the terminal (UTF-8) goes to the engine as UTF-8.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/send_fields.h"
#include "cli/session_options.h"
#include "cli/terminal_text.h"
#include "cli/tls_options.h"
#include "pelko.h"

namespace pelko::cli {

namespace {

const char kSendUsage[] =
    "usage: pelko send --server SERVER --to RECIPIENTS --from SENDER [--subject TEXT]\n"
    "                  [--body TEXT | --body-file FILE] [--file PATH[|NAME[|TYPE]]]...\n"
    "                  [--user USER [--mechanism MECHANISM] [--token-file FILE]] [--charset CHARSET]\n"
    "                  [--starttls | --tls] [--ca-file FILE] [-v|--verbose]\n"
    "\n"
    "  --server     [HELO-NAME/]HOST[:PORT[:TIMEOUT]]  (port 25, time-out 120 s by default);\n"
    "               an IPv6 HOST goes in brackets: [::1]:2525\n"
    "  --to         recipient field: addresses separated by tabs, with the keywords cc, bcc,\n"
    "               reply-to, the prefixes >to: >cc: >bcc:, extra head lines '>Name: value'\n"
    "               and options '>#log FILE', '>#save DIR', '>#bcc FILE', '>#xfr FILE', '>#dNAME';\n"
    "               may be given more than once (the values are joined by tabs)\n"
    "  --from       sender, e.g. 'Name <a@example.org>'\n"
    "  --user       log in with SMTP AUTH as USER; the password is read from the\n"
    "               environment variable PELKO_SMTP_PASSWORD (required with --user)\n"
    "  --mechanism  AUTH mechanism: login (the default), plain, cram-md5, or xoauth2 or\n"
    "               oauthbearer to log in with an OAuth 2.0 access token in the\n"
    "               password's place\n"
    "  --token-file read the password or token from the first line of FILE instead\n"
    "  --body       body text; --body-file reads it from a file (UTF-8)\n"
    "  --file       attachment (repeatable): path, optionally '|' the name to show and\n"
    "               '|' a content type\n"
    "  --charset    write the mail in CHARSET (iso-2022-jp: the Japanese form); every\n"
    "               text must then convert to it whole\n"
    PELKO_TLS_OPTIONS_USAGE
    "  -v, --verbose\n"
    "               show the dialogue with the server on standard error (the\n"
    "               password masked, the message counted in bytes)\n"
    "\n"
    "Text is UTF-8, in any language: text that is all ASCII goes out as it is, other\n"
    "text as UTF-8 (Base64 body, encoded words, RFC 2231 attachment names; an address\n"
    "beyond ASCII needs a server that offers SMTPUTF8).  With --charset, a character\n"
    "that charset cannot hold is refused, naming it, not sent as '?' (exit status 1).\n"
    "\n"
    "Exit status 0 when the server accepted the mail; 1 with the error text on failure;\n"
    "2 for a usage error.";

int Usage(const char* why) { return UsageError("send", kSendUsage, why); }

int RunSend(int argc, char** argv) {
    std::string server, to, from, subject, body, user, mechanism, tokenFile;
    bool hasSubject = false, hasBody = false, verbose = false;
    std::vector<std::string> files;
    static const char* const kValued[] = {"--server", "--to", "--from", "--subject", "--body",
                                          "--body-file", "--file", "--user", "--mechanism",
                                          "--token-file", "--charset"};
    TlsOptions tls;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i], tlsError;
        int taken = TakeTlsOption(argc, argv, i, tls, tlsError);
        if (taken < 0) return Usage(tlsError.c_str());
        if (taken > 0) continue;
        if (IsVerboseOption(argv[i])) {
            verbose = true;
            continue;
        }
        bool known = false;
        for (const char* name : kValued) known = known || option == name;
        if (!known) return Usage(("unknown option " + option).c_str());
        if (i + 1 >= argc) return Usage(("missing value after " + option).c_str());
        std::string value = argv[++i];
        if (option == "--server") server = value;
        else if (option == "--to") to += (to.empty() ? "" : "\t") + value;
        else if (option == "--from") from = value;
        else if (option == "--subject") { subject = value; hasSubject = true; }
        else if (option == "--body") {
            if (hasBody) return Usage("give --body or --body-file once");
            body = value;
            hasBody = true;
        } else if (option == "--body-file") {
            if (hasBody) return Usage("give --body or --body-file once");
            if (!ReadWholeFile(value, body)) {
                std::fprintf(stderr, "pelko send: cannot read %s\n", value.c_str());
                return 1;
            }
            hasBody = true;
        } else if (option == "--file") files.push_back(value);
        else if (option == "--user") user = value;
        else if (option == "--token-file") tokenFile = value;
        else if (option == "--charset") SetOutgoingCharset(value);
        else mechanism = value;
    }
    if (server.empty() || to.empty() || from.empty()) return Usage("--server, --to and --from are required");

    const char* tool = "pelko send";
    const char* password = nullptr;
    std::string secret, why;
    if (user.empty() && (!tokenFile.empty() || !mechanism.empty()))
        return Usage("--mechanism and --token-file need --user");
    if (!user.empty()) {
        int got = LoginSecret(tool, tokenFile, nullptr, "PELKO_SMTP_PASSWORD", secret, why);
        if (got == 2) return Usage(why.c_str());
        if (got != 0) return 1;
        password = secret.c_str();
    }
    std::string engineFrom, engineTo, engineSubject, engineBody, fileField;
    if (!EngineSender(tool, from, user, password, mechanism, engineFrom) ||
        !ToEngineText(tool, "--to", to + OutgoingCharsetEntry(), engineTo) || !ToEngineText(tool, "the subject", subject, engineSubject) ||
        !ToEngineText(tool, "the body", body, engineBody) || !AttachmentField(files, tool, fileField))
        return 1;
    const ServerTarget target = ParseServerTarget(server, 25, 120);
    if (verbose) {
        TraceDialogue();
        TraceNote("connecting to " + target.Shown());
    }
    Stopwatch clock;
    char error[1024] = "";
    ApplyTlsOptions(tls);
    server = ServerFieldWithTls(server, tls);
    int ok = PSendMail(server.c_str(), engineTo.c_str(), engineFrom.c_str(),
                       hasSubject ? engineSubject.c_str() : nullptr, hasBody ? engineBody.c_str() : nullptr,
                       files.empty() ? nullptr : fileField.c_str(), error);
    WipeSecret(engineFrom);
    WipeSecret(secret);
    if (ok != 1) {
        std::string message = Utf8FromEngine(error);
        message = WithExplanation(message, ExplainEngineError(message, target, clock.Seconds()));
        std::fprintf(stderr, "pelko send: %s\n", ForTerminal(message, stderr).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

PELKO_CLI_COMMAND(send, "send", "send one mail through an SMTP server", kSendUsage, RunSend);

}  // namespace pelko::cli
