// Subcommands of the pelko tool.  Each subcommand lives in a file of its own
// and registers itself with PELKO_CLI_COMMAND, so main.cpp needs no list.
#ifndef PELKO_CLI_COMMAND_H
#define PELKO_CLI_COMMAND_H

#include <string>

namespace pelko::cli {

struct Command {
    const char* name;
    const char* summary;  // one line for `pelko --help`
    const char* usage;    // shown by `pelko NAME --help`
    int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
};

void RegisterCommand(const Command& command);

// A command line the command cannot take: "pelko NAME: WHY" and the
// command's usage text on standard error; 2, the tool's exit status for it.
int UsageError(const char* name, const char* usage, const char* why);

struct Registrar {
    explicit Registrar(const Command& command) { RegisterCommand(command); }
};

#define PELKO_CLI_COMMAND(ident, ...) \
    static ::pelko::cli::Registrar ident##_registrar(::pelko::cli::Command{__VA_ARGS__})

}  // namespace pelko::cli

#endif
