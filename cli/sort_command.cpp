// pelko sort: lists the saved mail files of a folder with PSortMail,
// filtered, ordered, and optionally deleted.
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/command.h"
#include "cli/result_lines.h"
#include "cli/terminal_text.h"
#include "pelko.h"
#include "platform/global_memory.h"

namespace pelko::cli {

namespace {

// Both Usage and the command registration at the end take this text, so a change to an option in
// TakeSortOptions or to an exit status in RunSort has to be made here as well.
const char kSortUsage[] =
    "usage: pelko sort FOLDER [--key K] [--desc] [--case] [--filter F] [--delete] [--raw]\n"
    "\n"
    "Prints the names of the saved mail files in FOLDER (plain files whose names\n"
    "do not begin with '.'), one per line. Files that do not read as mail are\n"
    "left out.\n"
    "\n"
    "  --key K     order by the first header line that begins with K, in any case\n"
    "              (\"Date:\", \"Subject:\", \"From:\"; a '*' in K compares one\n"
    "              character less, so \"Subject*\" matches \"Subject\"). \"Body:\" and\n"
    "              \"File:\" order by the first part's text or an attached name.\n"
    "              Without --key the folder's own order is kept.\n"
    "  --desc      descending order\n"
    "  --case      compare with regard to case (else case is ignored); the\n"
    "              order is that of the locale's LC_COLLATE (LC_ALL overrides)\n"
    "  --filter F  NAME:=TEXT keeps files with a NAME line that holds TEXT;\n"
    "              NAME:!TEXT keeps files where some NAME line lacks TEXT, or\n"
    "              that have no NAME line. TEXT is compared in any case, and an\n"
    "              empty TEXT is held by every line. NAME*: matches every line\n"
    "              that begins with NAME.\n"
    "  --delete    delete the selected files, without asking; the names printed\n"
    "              are those of the files deleted\n"
    "  --raw       print the names as the engine gives them (Shift_JIS bytes)\n"
    "\n"
    "Exit status 0 when a file was selected, 1 when none was, 2 when FOLDER is\n"
    "not a folder or for a usage error.";

int Usage(const char* why) { return UsageError("sort", kSortUsage, why); }

// The engine's text for an argument, or a usage error naming what in it the
// engine could not take as it stands (it would change what is matched).
bool EngineText(const char* what, const char* utf8, std::string& out, std::string& why) {
    std::string problem;
    if (EngineFromUtf8Strict(utf8, out, problem)) return true;
    why = std::string(what) + " holds " + problem;
    return false;
}

// The pointers refer to argv or to literals and own nothing. The key and filter start as empty
// strings, not nullptr, because RunSort builds std::string objects from them whether or not the
// options were given; only the folder uses nullptr, to mean not seen yet.
struct SortOptions {
    const char* folder = nullptr;
    const char* key = "";
    const char* filter = "";
    unsigned flags = 0;
    bool remove = false;
    bool raw = false;
};

// The command line into `options`: -1 when taken, else the exit status.
int TakeSortOptions(int argc, char** argv, SortOptions& out) {
    for (int i = 1; i < argc; ++i) {
        // Steps i onto the option's value, so the loop does not look at that word again. The next
        // word is taken whatever it looks like: "--key --desc" makes "--desc" the key. As the last
        // word an option has no value, and the target stays as it was.
        auto value = [&](const char*& target) {
            if (i + 1 >= argc) return false;
            target = argv[++i];
            return true;
        };
        if (!std::strcmp(argv[i], "--key")) {
            if (!value(out.key)) return Usage("--key needs a value");
        } else if (!std::strcmp(argv[i], "--filter")) {
            if (!value(out.filter)) return Usage("--filter needs a value");
        } else if (!std::strcmp(argv[i], "--desc")) {
            out.flags |= PELKO_SORT_DESCENDING;
        } else if (!std::strcmp(argv[i], "--case")) {
            out.flags |= PELKO_SORT_CASE;
        } else if (!std::strcmp(argv[i], "--delete")) {
            out.remove = true;
        } else if (!std::strcmp(argv[i], "--raw")) {
            out.raw = true;
            // The mode changes during parsing, but RunSort converts the key, filter and folder
            // only after the whole command line is read, so --raw works the same in any position.
            UseRawEngine();  // the engine's own bytes
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            // Tested after the known options, so only unknown words reach it. It needs two dashes:
            // a word such as "-old" goes on to be taken as FOLDER.
            return Usage((std::string("unknown option ") + argv[i]).c_str());
        } else if (out.folder == nullptr) {
            out.folder = argv[i];
        } else {
            return Usage("expected one FOLDER");
        }
    }
    if (out.folder == nullptr) return Usage("expected FOLDER");
    return -1;
}

int RunSort(int argc, char** argv) {
    SortOptions options;
    if (int status = TakeSortOptions(argc, argv, options); status >= 0) return status;
    // These copies hold the bytes as typed, which is what --raw passes on; otherwise EngineText
    // overwrites them. The || below stops at the first failure, so the message names --key when
    // both values are bad.
    std::string engineKey = options.key, engineFilter = options.filter;
    std::string why;
    if (!options.raw &&
        (!EngineText("--key", options.key, engineKey, why) || !EngineText("--filter", options.filter, engineFilter, why)))
        return Usage(why.c_str());

    struct stat st;
    // The path is checked as typed, before its conversion for the engine. Checking here keeps
    // status 2, not a folder, apart from status 1, a folder in which nothing was selected. stat
    // follows symbolic links, so a link to a folder is accepted.
    if (::stat(options.folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "pelko sort: %s is not a folder\n", options.folder);
        return 2;
    }
    // The user's locale decides the order and the case folding.
    std::setlocale(LC_COLLATE, "");
    // Both categories must be set before PSortMail runs, since a program starts in the "C" locale.
    // An empty name reads the environment; if that names a locale the system lacks, setlocale
    // changes nothing.
    std::setlocale(LC_CTYPE, "");

    int count = 0;
    const std::string engineFolder = options.raw ? std::string(options.folder) : PathForEngine(options.folder);
    // The call hands over an array of `count` strings. The caller owns the array and each string,
    // and releases them separately with platform::FreeGlobal.
    char** names = PSortMail(&count, engineFolder.c_str(), engineKey.c_str(), options.flags, engineFilter.c_str(),
                             options.remove ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        PrintEngineLine(names[i], options.raw);
        platform::FreeGlobal(names[i]);
    }
    // The array goes last, because the loop above still reads its elements.
    platform::FreeGlobal(names);
    // Written to standard error so that standard output holds nothing but names and can be piped.
    if (options.remove) std::fprintf(stderr, "pelko sort: deleted %d file%s\n", count, count == 1 ? "" : "s");
    return count > 0 ? 0 : 1;
}

}  // namespace

PELKO_CLI_COMMAND(sort, "sort", "list a folder of saved mail by a header, filtered; --delete",
                  kSortUsage, RunSort);

}  // namespace pelko::cli
