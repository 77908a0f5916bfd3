// pelko imap: runs one IMAP command with PIMAP and prints its result
// strings, converted from the engine's Shift_JIS to UTF-8 unless --raw.
// While messages are saved to a terminal, the progress bar of pelko pop3 is
// drawn through the progress procedure that PIMAP takes in its user field.
#include <unistd.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/mailbox_session.h"
#include "cli/session_options.h"
#include "cli/terminal_text.h"
#include "cli/tls_options.h"
#include "pelko.h"

namespace pelko::cli {

namespace {

const char kImapUsage[] =
    "usage: pelko imap --server HOST[:PORT[:TIMEOUT]] --user NAME [--password SECRET]\n"
    "                  [--mechanism MECHANISM] [--token-file FILE]\n"
    "                  [--raw] [--no-progress] [--starttls | --tls] [--ca-file FILE]\n"
    "                  [-v|--verbose] COMMAND [MAILBOX [ARGUMENTS...]] [FOLDER]\n"
    "\n"
    PELKO_TLS_OPTIONS_USAGE
    "\n"
    "Logs in to an IMAP server (port 143, 993 with --tls), runs one command and\n"
    "prints one result string per line. UIDS is a UID set: 42, 1:5, 3,7,9:*.\n"
    "\n"
    "commands:\n"
    "  LIST                        every mailbox, with its special use (\\Sent ...)\n"
    "  STATUS MAILBOX              MESSAGES, UNSEEN, UIDNEXT and UIDVALIDITY\n"
    "  SEARCH MAILBOX CRITERIA...  the UIDs that match (UNSEEN, SINCE 1-Jan-2027,\n"
    "                              FROM text, ...)\n"
    "  HEADERS MAILBOX [UIDS]      UID, Subject, From, Date and size (tab-separated)\n"
    "  SAVE MAILBOX UIDS [FOLDER]  save messages into FOLDER; prints the file names\n"
    "  SAVEALL MAILBOX [FOLDER]    save every message\n"
    "  SAVENEW MAILBOX [FOLDER]    save the unseen ones not saved before (the\n"
    "                              folder's .uid record), then mark them seen\n"
    "  DELE MAILBOX UIDS           delete messages\n"
    "  MOVE MAILBOX UIDS TARGET    move messages to the mailbox TARGET\n"
    "  FLAG MAILBOX UIDS +FLAG     set (+) or clear (-) a flag: +\\Seen, -\\Flagged\n"
    "\n"
    "FOLDER is an existing folder (the temporary folder when left out). Saved files\n"
    "get time-stamped names; with '>' in front of the folder they are named after\n"
    "the mailbox, UIDVALIDITY and UID and a message already saved is not fetched\n"
    "again; with '<' such a message is passed over.\n"
    "\n"
    "Without --password the password is read from the environment variable\n"
    "PELKO_IMAP_PASSWORD, which keeps it out of the process list.\n"
    "\n"
    "  --mechanism    log in with AUTHENTICATE: plain, login, cram-md5, or xoauth2 or\n"
    "                 oauthbearer with an OAuth 2.0 access token as the password\n"
    "                 (default: LOGIN)\n"
    "  --token-file   read the token (or password) from the first line of FILE\n"
    "\n"
    "  --raw          print the strings as the engine gives them (Shift_JIS bytes)\n"
    "  --no-progress  draw no progress bar (none is drawn when standard output is\n"
    "                 not a terminal)\n"
    "  -v, --verbose  show the dialogue with the server on standard error (the\n"
    "                 password masked, message text counted in bytes)\n"
    "\n"
    "The engine's message goes to standard error, DELE's and MOVE's count to\n"
    "standard output. Exit status 0 on success, 1 when nothing came back (or the\n"
    "server refused), 2 for a usage error (nothing is sent then).";

const char kTool[] = "pelko imap";

int Usage(const char* why) { return UsageError("imap", kImapUsage, why); }

// The words each command takes after its name: at least, at most (-1: any),
// and whether a FOLDER may follow.
struct CommandShape {
    const char* word;
    int least;
    int most;
    bool folder;
};
constexpr CommandShape kShapes[] = {
    {"LIST", 0, 0, false},    {"STATUS", 1, 1, false},  {"SEARCH", 2, -1, false}, {"HEADERS", 1, 2, false},
    {"SAVE", 2, 2, true},     {"SAVEALL", 1, 1, true},  {"SAVENEW", 1, 1, true},  {"DELE", 2, 2, false},
    {"MOVE", 3, 3, false},    {"FLAG", 3, 3, false},
};

// A word of the command field: in double quotes when it holds a blank.
std::string Word(const char* text) {
    std::string word = text;
    if (word.find(' ') != std::string::npos || word.empty()) return "\"" + word + "\"";
    return word;
}

// The command of the words after the options, in the engine's text.
struct ImapCommand {
    const CommandShape* shape = nullptr;
    int words = 0;  // after the command's name, the FOLDER not counted
    std::string text;
    bool hasFolder = false;
    std::string folderPath;
};

// The command and its folder from the words after the options: -1 when
// they are taken, else the exit status.
int TakeCommand(const ReceiveOptions& options, ImapCommand& out) {
    const std::vector<const char*>& args = options.args;
    if (args.empty()) return Usage("expected COMMAND");
    for (const CommandShape& known : kShapes)
        if (strcasecmp(args[0], known.word) == 0) out.shape = &known;
    if (out.shape == nullptr) return Usage((std::string("unknown command ") + args[0]).c_str());
    out.words = static_cast<int>(args.size()) - 1;
    out.hasFolder = out.shape->folder && out.words == out.shape->most + 1;
    if (out.hasFolder) --out.words;
    if (out.words < out.shape->least || (out.shape->most >= 0 && out.words > out.shape->most))
        return Usage((std::string("wrong number of arguments for ") + out.shape->word).c_str());
    // The command in the engine's text (mailbox names and criteria).
    out.text = out.shape->word;
    for (int i = 1; i <= out.words; ++i) out.text += " " + Word(args[static_cast<size_t>(i)]);
    if (!options.raw) out.text = EngineFromUtf8(out.text);
    if (out.hasFolder) out.folderPath = PathForEngine(args.back());
    return -1;
}

// The listing whose sizes give the bar of a SAVE or SAVEALL its length:
// HEADERS of the same messages (the last field of each summary).  SAVENEW
// fetches what it finds unseen: none.
std::string SizeListing(const ReceiveOptions& options, const ImapCommand& command) {
    if (std::strcmp(command.shape->word, "SAVENEW") == 0) return "";
    std::string mailbox = Word(options.args[1]);
    if (!options.raw) mailbox = EngineFromUtf8(mailbox);
    const std::string uids = command.words > 1 ? options.args[2] : "";
    return "HEADERS " + mailbox + (uids.empty() ? "" : " " + uids);
}

int RunImap(int argc, char** argv) {
    ReceiveOptions options;
    if (int status = TakeMailboxOptions(argc, argv, "imap", kImapUsage, "PELKO_IMAP_PASSWORD", options); status >= 0)
        return status;
    ImapCommand command;
    if (int status = TakeCommand(options, command); status >= 0) return status;
    std::string userField = options.UserField();
    bool saves = std::strncmp(command.shape->word, "SAVE", 4) == 0;
    if (saves && options.progress && isatty(STDOUT_FILENO))
        userField = UserFieldWithProgress(&PIMAP, options, userField, SizeListing(options, command), '\t');
    const ServerTarget target = ParseServerTarget(options.server, 143, 120, 993);
    const MailboxResult result = RunMailboxCommand(&PIMAP, options, target, userField, command.text,
                                                   command.hasFolder ? command.folderPath.c_str() : nullptr);
    // DELE and MOVE report their counts as a status text, with no failure.
    // An empty answer of a listing is success; of a failed login it is not,
    // and that always has a text.
    bool status = result.failure == PELKO_FAILURE_NONE && !result.message.empty() &&
                  (std::strcmp(command.shape->word, "DELE") == 0 || std::strcmp(command.shape->word, "MOVE") == 0);
    return ReportMailboxText(kTool, result, target, status, result.count == 0);
}

}  // namespace

PELKO_CLI_COMMAND(imap, "imap", "IMAP mailboxes: list, status, search, headers, save, delete, move, flag",
                  kImapUsage, RunImap);

}  // namespace pelko::cli
