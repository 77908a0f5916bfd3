// pelko mime: decodes a saved mail file with PMIME and prints its result
// strings, converted from the engine's Shift_JIS to UTF-8 unless --raw.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/result_lines.h"
#include "cli/session_options.h"
#include "cli/terminal_text.h"
#include "pelko.h"

namespace pelko::cli {

namespace {

const char kMimeUsage[] =
    "usage: pelko mime COMMAND MAILFILE [OUTDIR] [--raw]\n"
    "\n"
    "Decodes a saved mail file (CR LF line ends as saved from a POP3 mailbox, or LF\n"
    "as Linux mail tools store it) and\n"
    "prints one result string per line: the header fields (decoded, Date in local\n"
    "time), \"Body: \" with the body text, and one line per attachment.\n"
    "\n"
    "commands:\n"
    "  get      write the attachments into OUTDIR; \"File: PATH\" per file\n"
    "  getnof   as get, but write nothing; \"File: NAME\" as the mail names it\n"
    "  head     \"Body-Length: N\" and \"File-Length: N NAME\" instead of contents\n"
    "  quick1   the header fields only, read straight from the file\n"
    "  quick2   header fields, the first part's raw text and the attached names\n"
    "\n"
    "OUTDIR is an existing folder (the temporary folder when it is left out). With\n"
    "'>' in front, a file that exists keeps its name and the new one is numbered\n"
    "(name(1).ext); with '<' the existing file is renamed to the numbered name.\n"
    "\n"
    "  --raw    print the strings as the engine gives them (Shift_JIS bytes)\n"
    "\n"
    "Exit status 0 on success, 1 when the mail cannot be decoded or a file cannot\n"
    "be written (the message goes to standard error), 2 for a usage error.";

int Usage(const char* why) { return UsageError("mime", kMimeUsage, why); }

// Sorts the whole command line into the raw switch and the plain words, then makes a single PMIME
// call. The words are positional: command, mail file and, when there is a third, the output
// folder.
int RunMime(int argc, char** argv) {
    bool raw = false;
    std::vector<const char*> args;
    // Options and words may be mixed in any order. A lone "-" passes as a word, since only a dash
    // with something behind it is treated as an option.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--raw")) {
            raw = true;
            // The loop ends before any path is converted, so the switch is already in force for
            // the paths wherever --raw stands.
            UseRawEngine();  // the engine's own bytes
        }
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return Usage((std::string("unknown option ") + argv[i]).c_str());
        else args.push_back(argv[i]);
    }
    if (args.size() < 2 || args.size() > 3) return Usage("expected COMMAND MAILFILE [OUTDIR]");

    intptr_t results[PELKO_RESULT_SLOTS] = {0};
    // Starts empty because the text is the only sign of failure tested after the call.
    char error[256] = "";
    std::string mailFile = PathForEngine(args[1]);
    // Kept in a named string so that the pointer handed to PMIME stays valid during the call.
    std::string outDir = args.size() == 3 ? PathForEngine(args[2]) : std::string();
    // A folder left out is passed as null, not as an empty string, so the two cases stay distinct
    // for the engine.
    int count = PMIME(args[0], mailFile.c_str(), args.size() == 3 ? outDir.c_str() : nullptr, results,
                      error);
    // Printed before the error is looked at, so strings that came back ahead of a failure still
    // reach standard output. They have to be printed before PFreeArray releases them.
    PrintResultStrings(results, count, raw);
    PFreeArray(results);
    // The text decides the exit status, not the count: no strings and no text still ends with 0.
    if (error[0] != '\0') {
        std::string message = raw ? std::string(error) : Utf8FromEngine(error);
        // The engine names no reason for a folder given as the mail file.
        struct stat st;
        // Looks at the path as it was typed, because mailFile holds the form converted for the
        // engine. The check only runs after a failure and only adds to the message; the status is
        // 1 either way.
        if (::stat(args[1], &st) == 0 && S_ISDIR(st.st_mode))
            message = WithExplanation(message, std::string(args[1]) + " is a folder, not a mail file");
        std::fprintf(stderr, "pelko mime: %s\n", ForTerminal(message, stderr).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

PELKO_CLI_COMMAND(mime, "mime", "decode a saved mail file: header, body, attachments",
                  kMimeUsage, RunMime);

}  // namespace pelko::cli
