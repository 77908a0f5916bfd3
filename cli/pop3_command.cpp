// pelko pop3: runs one POP3 command with PPOP3 and prints its result
// strings, converted from the engine's Shift_JIS to UTF-8 unless --raw.
// While messages are retrieved to a terminal, a progress bar is drawn
// through the progress procedure that PPOP3 takes in its user field.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/mailbox_session.h"
#include "cli/session_options.h"
#include "cli/terminal_text.h"
#include "cli/tls_options.h"
#include "pelko.h"
#include "pop3/pop3_commands.h"

namespace pelko::cli {

namespace {

const char kPop3Usage[] =
    "usage: pelko pop3 --server HOST[:PORT[:TIMEOUT]] --user NAME [--password SECRET]\n"
    "                  [--mechanism MECHANISM] [--token-file FILE]\n"
    "                  [--raw] [--no-progress] [--starttls | --tls] [--ca-file FILE]\n"
    "                  [-v|--verbose] COMMAND [ARGUMENT] [FOLDER]\n"
    "\n"
    PELKO_TLS_OPTIONS_USAGE
    "\n"
    "Logs in to a POP3 server, runs one command and prints one result string per\n"
    "line (an empty line for a message that could not be listed or saved). An IPv6\n"
    "HOST goes in brackets: --server [::1]:110.\n"
    "\n"
    "commands (n and m are message numbers from 1):\n"
    "  STAT                count and total size of the mailbox\n"
    "  LIST [n[-m]]        Subject, From and Date of each message (tab-separated)\n"
    "  SIZE [n[-m]]        \"n size\" of each message\n"
    "  UIDL [n[-m]]        \"n identifier\" of each message\n"
    "  SAVE n[-m]          save messages into FOLDER; prints the file names\n"
    "  SAVD n[-m]          save, then delete what was saved\n"
    "  SAVEALL, SAVEALLD   save all messages (at most 255), then delete them (D)\n"
    "  DELE n[-m]          delete messages by number\n"
    "  DELU ID,ID,...      delete messages by unique identifier\n"
    "\n"
    "FOLDER is an existing folder (the temporary folder when left out). Saved files\n"
    "get time-stamped names; with '>' in front of the folder they are named after\n"
    "the message's identifier and a message already saved is not fetched again;\n"
    "with '<' such a message is passed over and the next one is saved instead.\n"
    "\n"
    "The password prefix \"a \" asks for APOP (falling back to USER and PASS),\n"
    "\"A \" demands APOP. Without --password the password is read from the\n"
    "environment variable PELKO_POP3_PASSWORD, which keeps it out of the process\n"
    "list, or from the first line of --token-file FILE.\n"
    "\n"
    "  --mechanism    log in with AUTH: plain, login, cram-md5, or xoauth2 or\n"
    "                 oauthbearer with an OAuth 2.0 access token as the password;\n"
    "                 the password is then sent as it stands (no prefix)\n"
    "\n"
    "  --raw          print the strings as the engine gives them (Shift_JIS bytes)\n"
    "  --no-progress  draw no progress bar (none is drawn when standard output is\n"
    "                 not a terminal)\n"
    "  -v, --verbose  show the dialogue with the server on standard error (the\n"
    "                 password masked, message text counted in lines)\n"
    "\n"
    "The engine's message goes to standard error. Exit status 0 on success (also\n"
    "when a range ended early after saving or listing something), 1 when nothing\n"
    "came back or a message of SAVEALL could not be saved, 2 for a usage error\n"
    "(an unknown command among them: nothing is sent then).";

const char kTool[] = "pelko pop3";

int Usage(const char* why) { return UsageError("pop3", kPop3Usage, why); }

bool BeginsNoCase(const std::string& text, const char* word) {
    return pop3::MatchWord(text.c_str(), word) != pop3::WordMatch::No;
}

// Whether `command` (word and argument) is one of the engine's commands,
// with an argument where one is required and none where none is taken.
bool IsKnownCommand(const std::string& command) {
    for (const pop3::CommandEntry& known : pop3::kCommandTable) {
        const pop3::WordMatch match = pop3::MatchWord(command.c_str(), known.word);
        if (match == pop3::WordMatch::Whole) return known.argument != pop3::Argument::Required;
        if (match != pop3::WordMatch::Space) continue;
        const bool hasArgument = command.size() > std::strlen(known.word) + 1;
        return known.argument == pop3::Argument::Optional ||
               (known.argument == pop3::Argument::Required && hasArgument);
    }
    return false;
}

// The command and its folder from the words after the options: -1 when
// they are taken, else the exit status.  The command's argument may come as
// a word of its own: "SAVE 1-3" or SAVE 1-3.  It is required after SAVE,
// SAVD, DELE and DELU, and taken after LIST, SIZE and UIDL when it is a
// range.
int TakeCommand(const std::vector<const char*>& args, std::string& command, std::string& folderPath,
                bool& hasFolder) {
    if (args.empty()) return Usage("expected COMMAND [FOLDER]");
    command = args[0];
    size_t next = 1;
    if (command.find(' ') == std::string::npos && args.size() > 1) {
        bool required = BeginsNoCase(command, "SAVD") || BeginsNoCase(command, "DELE") ||
                        BeginsNoCase(command, "DELU") ||
                        (BeginsNoCase(command, "SAVE") && command.size() == 4);
        bool optional = (BeginsNoCase(command, "LIST") || BeginsNoCase(command, "SIZE") ||
                         BeginsNoCase(command, "UIDL")) &&
                        std::strspn(args[1], "0123456789-") == std::strlen(args[1]);
        if ((required || optional) && command.size() == 4) command += std::string(" ") + args[next++];
    }
    if (args.size() > next + 1) return Usage("expected COMMAND [FOLDER]");
    if (!IsKnownCommand(command)) return Usage(("unknown command or missing argument: " + command).c_str());
    hasFolder = args.size() > next;
    if (hasFolder) folderPath = PathForEngine(args[next]);
    return -1;
}

// The listing whose sizes give a retrieval's bar its length: SIZE of the
// same range.
std::string SizeListing(const std::string& command) {
    if (command.size() > 5 && command[4] == ' ') return "SIZE " + command.substr(5);
    return "SIZE 1-255";
}

int RunPop3(int argc, char** argv) {
    ReceiveOptions options;
    if (int status = TakeMailboxOptions(argc, argv, "pop3", kPop3Usage, "PELKO_POP3_PASSWORD", options); status >= 0)
        return status;
    std::string command, folderPath;
    bool hasFolder = false;
    if (int status = TakeCommand(options.args, command, folderPath, hasFolder); status >= 0) return status;
    bool retrieves = BeginsNoCase(command, "SAVE") || BeginsNoCase(command, "SAVD");
    std::string userField = options.UserField();
    if (retrieves && options.progress && isatty(STDOUT_FILENO))
        userField = UserFieldWithProgress(&PPOP3, options, userField, SizeListing(command), ' ');

    const ServerTarget target = ParseServerTarget(options.server, 110, 120, 995);
    const MailboxResult result =
        RunMailboxCommand(&PPOP3, options, target, userField, command, hasFolder ? folderPath.c_str() : nullptr);
    // DELE and DELU report their count as a status text, with no failure.
    // With strings printed, another text says why the command stopped (e.g.
    // SAVE 1-9 on a mailbox of 5); it is a failure when nothing came back or
    // a message was left out.
    bool status = result.failure == PELKO_FAILURE_NONE && !result.message.empty() &&
                  (BeginsNoCase(command, "DELE") || BeginsNoCase(command, "DELU"));
    return ReportMailboxText(kTool, result, target, status, result.count == 0 || result.nullSlot);
}

}  // namespace

PELKO_CLI_COMMAND(pop3, "pop3", "POP3 mailbox: list, size, identifiers, save, delete", kPop3Usage,
                  RunPop3);

}  // namespace pelko::cli
