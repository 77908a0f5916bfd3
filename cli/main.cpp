// pelko: the command-line tool over the engine's exported entries.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "cli/command.h"
#include "cli/terminal_text.h"
#include "pelko.h"
#include "platform/code_page.h"

namespace pelko::cli {

namespace {
// The map is built on first use, so a command registered during static initialisation finds it
// ready whatever order the source files are initialised in. Being sorted by name, it also gives
// Help its order.
std::map<std::string, Command>& Commands() {
    static std::map<std::string, Command> commands;
    return commands;
}

int Version(int, char**) {
    std::printf("%s\n", PelkoVersion());
    return 0;
}
PELKO_CLI_COMMAND(version, "version", "print the engine's build", "pelko version", Version);

void Help() {
    std::printf("usage: pelko COMMAND [OPTIONS]\n\ncommands:\n");
    for (const auto& [name, command] : Commands())
        std::printf("  %-10s %s\n", name.c_str(), command.summary);
    std::printf("\n`pelko COMMAND --help` describes the options of one command.\n");
}
}  // namespace

// A second command with the same name replaces the first.
void RegisterCommand(const Command& command) { Commands()[command.name] = command; }

int UsageError(const char* name, const char* usage, const char* why) {
    std::fprintf(stderr, "pelko %s: %s\n%s\n", name, why, usage);
    return 2;
}

}  // namespace pelko::cli

int main(int argc, char** argv) {
    // Comes before the first look at argv, so the comparisons below and the commands themselves
    // see its result.
    pelko::platform::Utf8Arguments(argc, argv);
    pelko::cli::UseUtf8Engine();  // every language in and out
    using pelko::cli::Commands;
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        pelko::cli::Help();
        // Help that was asked for is a success; a bare `pelko` prints the same text but counts as
        // a usage error.
        return argc < 2 ? 2 : 0;
    }
    if (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-V")) {
        std::printf("%s\n", PelkoVersion());
        return 0;
    }
    auto it = Commands().find(argv[1]);
    if (it == Commands().end()) {
        std::fprintf(stderr, "pelko: unknown %s '%s' (see pelko --help)\n", argv[1][0] == '-' ? "option" : "command",
                     argv[1]);
        return 2;
    }
    // Only catches the flag directly after the command's name; further along it reaches the
    // command's own option parsing.
    if (argc >= 3 && (!std::strcmp(argv[2], "--help") || !std::strcmp(argv[2], "-h"))) {
        std::printf("%s\n", it->second.usage);
        return 0;
    }
    // Shifts the arguments so that argv[0] is the command's name: `pelko mime get a.eml` arrives
    // with argc 3 and "get" in argv[1]. Commands therefore start reading at index 1.
    return it->second.run(argc - 1, argv + 1);
}
