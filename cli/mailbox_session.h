// What pelko pop3 and pelko imap share around the one command they run
// with PPOP3 or PIMAP (entries that take the same fields): the sizes and
// the procedure of the progress bar, the session with its trace and result
// strings, and the report of the engine's text.
#ifndef PELKO_CLI_MAILBOX_SESSION_H
#define PELKO_CLI_MAILBOX_SESSION_H

#include <cstdint>
#include <string>
#include <type_traits>

#include "cli/session_options.h"
#include "pelko.h"

namespace pelko::cli {

using MailboxEntry = decltype(&PPOP3);
static_assert(std::is_same_v<decltype(&PIMAP), MailboxEntry>, "PIMAP takes PPOP3's fields");

// The command line of pelko NAME (the options TakeReceiveOptions takes, the
// password from `passwordVariable`): -1 when taken; else the exit status, a
// usage error shown with `usage`.
int TakeMailboxOptions(int argc, char** argv, const char* name, const char* usage, const char* passwordVariable,
                       ReceiveOptions& options);

// The progress bar for a retrieval to a terminal: the sizes of what it will
// fetch, from the listing `listing` in a session of its own (the number
// after the last `separator` of each string), and the user field with the
// progress procedure's address after a tab, as the entries take it.
std::string UserFieldWithProgress(MailboxEntry entry, const ReceiveOptions& options, const std::string& userField,
                                  const std::string& listing, char separator);

// What the command gave: the count of result strings, whether one was null,
// the engine's text (UTF-8 unless --raw) and the session's length.
struct MailboxResult {
    int count = 0;
    bool nullSlot = false;
    std::string message;
    double seconds = 0;
};

// Runs `command` (with -v, the dialogue traced) and prints its result
// strings one a line.
MailboxResult RunMailboxCommand(MailboxEntry entry, const ReceiveOptions& options, const ServerTarget& target,
                                const std::string& userField, const std::string& command, const char* folder);

// The engine's text: a status text (a count of deleted or moved messages)
// on standard output, status 0; else with its explanation on standard error
// after `tool`, status 1 when `failed`.  0 when there is no text.
int ReportMailboxText(const char* tool, const MailboxResult& result, const ServerTarget& target, bool status,
                      bool failed);

}  // namespace pelko::cli

#endif
