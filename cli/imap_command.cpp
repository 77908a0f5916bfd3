// pelko imap: runs one IMAP command with PIMAP and prints its result
// strings, converted from the engine's Shift_JIS to UTF-8 unless --raw.
// While messages are saved to a terminal, the progress bar of pelko pop3 is
// drawn through the progress procedure that PIMAP takes in its user field.
#include <unistd.h>

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/progress_bar.h"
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

int Usage(const char* why) {
    std::fprintf(stderr, "pelko imap: %s\n%s\n", why, kImapUsage);
    return 2;
}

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

// The sizes of the messages a SAVE or SAVEALL will fetch, from HEADERS in a
// session of its own (the last field of each summary).
void ListSizes(const char* server, const std::string& user, const char* password, const std::string& mailbox,
               const std::string& uids) {
    std::string command = "HEADERS " + mailbox + (uids.empty() ? "" : " " + uids);
    intptr_t results[PELKO_RESULT_SLOTS] = {0};
    char error[PELKO_ERROR_SIZE] = "";
    int count = PIMAP(server, user.c_str(), password, command.c_str(), nullptr, results, error);
    AddBarSizes(results, count, '\t');
    PFreeArray(results);
}

int RunImap(int argc, char** argv) {
    ReceiveOptions options;
    std::string why;
    int taken = TakeReceiveOptions(argc, argv, "pelko imap", "PELKO_IMAP_PASSWORD", options, why);
    if (taken == 2) return Usage(why.c_str());
    if (taken != 0) return 1;
    const char* password = options.secret.c_str();
    const std::vector<const char*>& args = options.args;
    if (args.empty()) return Usage("expected COMMAND");
    const CommandShape* shape = nullptr;
    for (const CommandShape& known : kShapes)
        if (strcasecmp(args[0], known.word) == 0) shape = &known;
    if (shape == nullptr) return Usage((std::string("unknown command ") + args[0]).c_str());
    int words = static_cast<int>(args.size()) - 1;
    bool hasFolder = shape->folder && words == shape->most + 1;
    if (hasFolder) --words;
    if (words < shape->least || (shape->most >= 0 && words > shape->most))
        return Usage((std::string("wrong number of arguments for ") + shape->word).c_str());
    // The command in the engine's text (mailbox names and criteria).
    std::string command = shape->word;
    for (int i = 1; i <= words; ++i) command += " " + Word(args[static_cast<size_t>(i)]);
    if (!options.raw) command = EngineFromUtf8(command);
    std::string folderPath = hasFolder ? PathForEngine(args.back()) : std::string();
    const char* folder = hasFolder ? folderPath.c_str() : nullptr;
    const char* server = options.server.c_str();
    std::string userField = options.UserField();
    bool saves = std::strncmp(shape->word, "SAVE", 4) == 0;
    if (saves && options.progress && isatty(STDOUT_FILENO)) {
        if (std::strcmp(shape->word, "SAVENEW") != 0) {
            std::string mailbox = Word(args[1]);
            if (!options.raw) mailbox = EngineFromUtf8(mailbox);
            ListSizes(server, userField, password, mailbox, words > 1 ? args[2] : "");
        }
        // The procedure's address rides in the user field after a tab.
        userField += "\t" + std::to_string(reinterpret_cast<uintptr_t>(&ShowProgress));
    }
    const bool tls = options.server.size() > 4 &&
                     strcasecmp(options.server.c_str() + options.server.size() - 4, ":tls") == 0;
    const ServerTarget target = ParseServerTarget(server, tls ? 993 : 143, 120);
    if (options.verbose) {
        TraceDialogue();
        TraceNote("connecting to " + target.Shown());
    }
    Stopwatch clock;
    intptr_t results[PELKO_RESULT_SLOTS] = {0};
    char error[PELKO_ERROR_SIZE] = "";
    int count = PIMAP(server, userField.c_str(), password, command.c_str(), folder, results, error);
    ClearBar();
    PrintResultStrings(results, count, options.raw);
    PFreeArray(results);
    std::string message = options.raw ? std::string(error) : Utf8FromEngine(error);
    bool status = message.find("message(s) deleted") != std::string::npos ||
                  message.find("message(s) moved") != std::string::npos;
    if (status) {
        std::printf("%s\n", message.c_str());
        return 0;
    }
    if (!message.empty()) {
        message = WithExplanation(message, ExplainEngineError(message, target, clock.Seconds()));
        std::fprintf(stderr, "pelko imap: %s\n", message.c_str());
        return count == 0 ? 1 : 0;
    }
    // An empty answer of a listing is success; of a failed login it is not,
    // and that always has a text.
    return 0;
}

}  // namespace

PELKO_CLI_COMMAND(imap, "imap", "IMAP mailboxes: list, status, search, headers, save, delete, move, flag",
                  kImapUsage, RunImap);

}  // namespace pelko::cli
