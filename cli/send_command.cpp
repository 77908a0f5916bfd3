// pelko send: sends one mail through an SMTP server with PSendMail.
// Text from the terminal (UTF-8) goes to the engine as UTF-8.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/mail_options.h"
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

const char kTool[] = "pelko send";

int Usage(const char* why) { return UsageError("send", kSendUsage, why); }

// The command line into `options` and the recipient field `to` (the values
// of --to joined by tabs): -1 when taken, else the exit status.
int TakeSendOptions(int argc, char** argv, MailOptions& options, std::string& to) {
    // In the switch below, continue goes on to the next argument, while break only leaves the
    // switch, so that an option TakeMailOption does not know is tried as --to.
    for (int i = 1; i < argc; ++i) {
        std::string why;
        switch (TakeMailOption(kTool, argc, argv, i, options, why)) {
            case OptionTaken::Yes: continue;
            case OptionTaken::Usage: return Usage(why.c_str());
            case OptionTaken::Failed: return 1;
            case OptionTaken::No: break;
        }
        const std::string option = argv[i];
        if (option != "--to") return Usage(("unknown option " + option).c_str());
        if (i + 1 >= argc) return Usage(("missing value after " + option).c_str());
        // "--to a --to b" builds "a", a tab and "b". The tab goes in only when something precedes
        // it, so the field never starts with a separator of its own.
        to += (to.empty() ? "" : "\t") + std::string(argv[++i]);
    }
    // Tested after the loop, so the options may come in any order. An option given with an empty
    // value counts as left out.
    if (options.server.empty() || to.empty() || options.from.empty())
        return Usage("--server, --to and --from are required");
    return -1;
}

// Parses the command line, lets PrepareEngineMail build the fields, then makes one PSendMail call.
// The steps before the call return early with their exit status, so nothing is sent when the
// options or the mail cannot be prepared.
int RunSend(int argc, char** argv) {
    MailOptions options;
    std::string to, why;
    if (int status = TakeSendOptions(argc, argv, options, to); status >= 0) return status;
    // 0 means the mail is ready and 2 is a usage error explained in why; another value ends the
    // command with status 1.
    EngineMail mail;
    if (int got = PrepareEngineMail(kTool, options, &to, mail, why); got != 0)
        return got == 2 ? Usage(why.c_str()) : 1;

    // This target serves the messages only: the trace note and the explanation of a failure. The
    // engine gets its own server field from EngineServerField below.
    const ServerTarget target = ParseServerTarget(options.server, 25, 120);
    // The hook has to be in place before PSendMail, or the dialogue would not be shown while it
    // happens.
    if (options.verbose) {
        TraceDialogue();
        TraceNote("connecting to " + target.Shown());
    }
    // Started just before the send, because the elapsed seconds are handed to ExplainEngineError
    // if it fails.
    Stopwatch clock;
    // Begins as an empty string, so the conversion after a failure reads a terminated text even if
    // nothing was written to it.
    char error[1024] = "";
    const std::string server = EngineServerField(options);
    // A subject, body or attachment list that was not given goes over as a null pointer. The has
    // flags decide this for subject and body, not their text, so an empty text with its flag set
    // is still passed as a string.
    int ok = PSendMail(server.c_str(), mail.to.c_str(), mail.from.c_str(),
                       options.hasSubject ? mail.subject.c_str() : nullptr,
                       options.hasBody ? mail.body.c_str() : nullptr,
                       options.files.empty() ? nullptr : mail.files.c_str(), error);
    // Only 1 counts as success; 0 and other values alike lead to the error text and exit status 1.
    if (ok != 1) {
        // The order matters: the engine's text becomes UTF-8 first, the explanation is added to
        // it, and the terminal filter runs last so that it covers the whole message.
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
