// pelko send: sends one mail through an SMTP server with PSendMail.
// Text from the terminal (UTF-8) is converted to the engine's CP932.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/session_options.h"
#include "cli/terminal_text.h"
#include "pelko.h"

namespace pelko::cli {

namespace {

const char kSendUsage[] =
    "usage: pelko send --server SERVER --to RECIPIENTS --from SENDER [--subject TEXT]\n"
    "                  [--body TEXT | --body-file FILE] [--file PATH[|NAME[|TYPE]]]...\n"
    "                  [--user USER [--mechanism login|plain|cram-md5]] [-v|--verbose]\n"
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
    "  --mechanism  AUTH mechanism (login by default)\n"
    "  --body       body text; --body-file reads it from a file (UTF-8)\n"
    "  --file       attachment (repeatable): path, optionally '|' the name to show and\n"
    "               '|' a content type\n"
    "  -v, --verbose\n"
    "               show the dialogue with the server on standard error (the\n"
    "               password masked, the message counted in bytes)\n"
    "\n"
    "Text is UTF-8 and must convert to Shift_JIS (CP932) without loss: a character\n"
    "it cannot hold (an emoji, an accented Latin letter) is refused, naming it, not sent\n"
    "as '?' (exit status 1).\n"
    "\n"
    "Exit status 0 when the server accepted the mail; 1 with the error text on failure;\n"
    "2 for a usage error.";

int Usage(const char* why) {
    std::fprintf(stderr, "pelko send: %s\n%s\n", why, kSendUsage);
    return 2;
}

// `text` in CP932 for the engine; false, with the reason shown, when a
// character would be lost.
bool ToEngineText(const char* what, const std::string& text, std::string& out) {
    std::string problem;
    if (Utf8ToSjisStrict(text, out, problem)) return true;
    std::fprintf(stderr, "pelko send: %s holds %s\n", what, problem.c_str());
    return false;
}

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// One attachment entry for the engine.  A path with bytes outside ASCII
// (UTF-8 on disk) is handed over as /proc/self/fd/N of a descriptor opened
// here, since the engine reads its fields as CP932; the name to show, which
// defaults to the path's last component, goes over in CP932.
bool AttachmentEntry(const std::string& argument, std::vector<int>& opened, std::string& entry) {
    std::string path = argument, name, type;
    size_t bar = argument.find('|');
    if (bar != std::string::npos) {
        path = argument.substr(0, bar);
        name = argument.substr(bar + 1);
        size_t second = name.find('|');
        if (second != std::string::npos) {
            type = name.substr(second + 1);
            name.resize(second);
        }
    }
    if (name.empty()) {
        size_t slash = path.find_last_of('/');
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    if (!IsAscii(path)) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "pelko send: cannot open %s\n", path.c_str());
            return false;
        }
        opened.push_back(fd);
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    std::string engineName;
    if (!ToEngineText("the attachment name", name, engineName)) return false;
    entry = path + "|" + engineName;
    if (!type.empty()) entry += "|" + type;
    return true;
}

int RunSend(int argc, char** argv) {
    std::string server, to, from, subject, body, user, mechanism;
    bool hasSubject = false, hasBody = false, verbose = false;
    std::vector<std::string> files;
    static const char* const kValued[] = {"--server", "--to", "--from", "--subject", "--body",
                                          "--body-file", "--file", "--user", "--mechanism"};
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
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
        else mechanism = value;
    }
    if (server.empty() || to.empty() || from.empty()) return Usage("--server, --to and --from are required");

    const char* password = nullptr;
    if (!user.empty()) {
        password = ChoosePassword(nullptr, "PELKO_SMTP_PASSWORD");
        if (password == nullptr) return Usage(NoPasswordText(nullptr, "PELKO_SMTP_PASSWORD").c_str());
    }
    std::string engineFrom, engineTo, engineSubject, engineBody;
    if (!ToEngineText("--from", from, engineFrom) || !ToEngineText("--to", to, engineTo) ||
        !ToEngineText("the subject", subject, engineSubject) || !ToEngineText("the body", body, engineBody))
        return 1;
    if (!user.empty()) {
        engineFrom += "\t" + user + ":" + password;
        if (!mechanism.empty()) engineFrom += "\t" + mechanism;
    }
    std::vector<int> opened;
    std::string fileField;
    for (const std::string& file : files) {
        std::string entry;
        if (!AttachmentEntry(file, opened, entry)) return 1;
        fileField += (fileField.empty() ? "" : "\t") + entry;
    }
    const ServerTarget target = ParseServerTarget(server, 25, 120);
    if (verbose) {
        TraceDialogue();
        TraceNote("connecting to " + target.Shown());
    }
    Stopwatch clock;
    char error[1024] = "";
    int ok = PSendMail(server.c_str(), engineTo.c_str(), engineFrom.c_str(),
                       hasSubject ? engineSubject.c_str() : nullptr, hasBody ? engineBody.c_str() : nullptr,
                       files.empty() ? nullptr : fileField.c_str(), error);
    for (int fd : opened) ::close(fd);
    if (!engineFrom.empty()) std::memset(&engineFrom[0], 0, engineFrom.size());
    if (ok != 1) {
        std::string message = SjisToUtf8(error);
        message = WithExplanation(message, ExplainEngineError(message, target, clock.Seconds()));
        std::fprintf(stderr, "pelko send: %s\n", message.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

PELKO_CLI_COMMAND(send, "send", "send one mail through an SMTP server", kSendUsage, RunSend);

}  // namespace pelko::cli
