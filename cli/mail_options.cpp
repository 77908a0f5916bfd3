/*
 * Turns the options that mail commands share into the strings the engine takes, in two stages. A
 * caller offers argv to TakeMailOption one position at a time, which files the values in
 * MailOptions as typed. PrepareEngineMail must come after the last option, because it checks
 * options against each other, fetches the log-in secret and converts the texts. EngineServerField
 * stands apart from both and also applies the TLS options as it builds its string.
 */
#include "cli/mail_options.h"

#include <cstdio>

#include "cli/send_fields.h"
#include "cli/session_options.h"
#include "cli/terminal_text.h"

namespace pelko::cli {

namespace {

// Each name here needs its own branch in TakeMailOption. The last branch there takes whatever is
// left as --charset, so a name added only to this list would set the charset.
const char* const kValuedOptions[] = {"--server", "--from", "--subject", "--body", "--body-file",
                                      "--file", "--user", "--mechanism", "--token-file", "--charset"};

bool IsValuedOption(const std::string& option) {
    for (const char* name : kValuedOptions)
        if (option == name) return true;
    return false;
}

// --body and --body-file: one of them, once.
OptionTaken TakeBody(const char* tool, const std::string& option, const std::string& value, MailOptions& out,
                     std::string& why) {
    // The flag is tested, not the text, so an empty --body still counts as given and a later
    // --body-file is refused.
    if (out.hasBody) {
        why = "give --body or --body-file once";
        return OptionTaken::Usage;
    }
    out.hasBody = true;
    if (option == "--body") {
        out.body = value;
    } else if (!ReadWholeFile(value, out.body)) {
        std::fprintf(stderr, "%s: cannot read %s\n", tool, value.c_str());
        return OptionTaken::Failed;
    }
    return OptionTaken::Yes;
}

}  // namespace

OptionTaken TakeMailOption(const char* tool, int argc, char** argv, int& i, MailOptions& out, std::string& why) {
    // Negative is a usage error with its reason already in `why`, positive means taken, and zero
    // lets the word go on to the tests below.
    int taken = TakeTlsOption(argc, argv, i, out.tls, why);
    if (taken < 0) return OptionTaken::Usage;
    if (taken > 0) return OptionTaken::Yes;
    if (IsVerboseOption(argv[i])) {
        out.verbose = true;
        return OptionTaken::Yes;
    }
    const std::string option = argv[i];
    if (!IsValuedOption(option)) return OptionTaken::No;
    // With argc 4 and --from at argv[3], 4 >= 4 holds and the value is missing. A following word
    // is taken whatever it looks like: `--subject -v` gives the subject "-v".
    if (i + 1 >= argc) {
        why = "missing value after " + option;
        return OptionTaken::Usage;
    }
    // Moves the caller's own index onto the value, so its loop goes on behind it and doesn't read
    // the value as an option.
    const std::string value = argv[++i];
    if (option == "--server") out.server = value;
    else if (option == "--from") out.from = value;
    else if (option == "--subject") {
        out.subject = value;
        out.hasSubject = true;
    } else if (option == "--body" || option == "--body-file") return TakeBody(tool, option, value, out, why);
    else if (option == "--file") out.files.push_back(value);
    else if (option == "--user") out.user = value;
    else if (option == "--mechanism") out.mechanism = value;
    else if (option == "--token-file") out.tokenFile = value;
    else SetOutgoingCharset(value);
    return OptionTaken::Yes;
}

EngineMail::~EngineMail() {
    WipeSecret(from);
    WipeSecret(secret);
}

int PrepareEngineMail(const char* tool, const MailOptions& options, const std::string* recipients,
                      EngineMail& out, std::string& why) {
    // Both options only matter to a log-in, so without a user they are refused before any secret
    // is read or text converted.
    if (options.user.empty() && (!options.tokenFile.empty() || !options.mechanism.empty())) {
        why = "--mechanism and --token-file need --user";
        return 2;
    }
    if (!options.user.empty()) {
        // A nonzero result is handed on unchanged, so LoginSecret's codes have to keep the meaning
        // of this function's 1 and 2.
        int got = LoginSecret(tool, options.tokenFile, nullptr, "PELKO_SMTP_PASSWORD", out.secret, why);
        if (got != 0) return got;
    }
    // The chain stops at the first field that fails, leaving the later ones unfilled. The secret
    // has to be in place by now because the sender field is built from it; without a user it is
    // still empty. Null `recipients` skips `to` and counts as success.
    bool ready = EngineSender(tool, options.from, options.user, out.secret.c_str(), options.mechanism, out.from) &&
                 (recipients == nullptr ||
                  ToEngineText(tool, "--to", *recipients + OutgoingCharsetEntry(), out.to)) &&
                 ToEngineText(tool, "the subject", options.subject, out.subject) &&
                 ToEngineText(tool, "the body", options.body, out.body) &&
                 AttachmentField(options.files, tool, out.files);
    return ready ? 0 : 1;
}

std::string EngineServerField(const MailOptions& options) {
    // Called for its effect outside the returned string, so this function has to run before the
    // mail is sent.
    ApplyTlsOptions(options.tls);
    return ServerFieldWithTls(options.server, options.tls);
}

}  // namespace pelko::cli
