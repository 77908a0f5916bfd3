/*
 * Carries one mailbox command from the command line to the exit status, with the engine entry
 * passed in as a pointer so that POP3 and IMAP take the same path. Options come first, then
 * optionally a user field extended for the progress bar, then the command itself.
 * RunMailboxCommand prints the result strings at once and hands back the engine's text and the
 * elapsed time, from which ReportMailboxText picks the output stream and the status.
 */
#include "cli/mailbox_session.h"

#include <cstdio>

#include "cli/command.h"
#include "cli/progress_bar.h"
#include "cli/result_lines.h"
#include "cli/terminal_text.h"

namespace pelko::cli {

int TakeMailboxOptions(int argc, char** argv, const char* name, const char* usage, const char* passwordVariable,
                       ReceiveOptions& options) {
    const std::string tool = std::string("pelko ") + name;
    std::string why;
    int taken = TakeReceiveOptions(argc, argv, tool.c_str(), passwordVariable, options, why);
    if (taken == 2) return UsageError(name, usage, why.c_str());
    // Success can't stay 0 here, since callers return any status >= 0 as the exit status.
    return taken == 0 ? -1 : 1;
}

std::string UserFieldWithProgress(MailboxEntry entry, const ReceiveOptions& options, const std::string& userField,
                                  const std::string& listing, char separator) {
    if (!listing.empty()) {
        intptr_t results[PELKO_RESULT_SLOTS] = {0};
        char error[PELKO_ERROR_SIZE] = "";
        // The listing gets the user field without the procedure's address, so it draws no bar
        // itself. Its error text is not reported; the command proper opens its own session
        // afterwards and reports for itself.
        int count = entry(options.server.c_str(), userField.c_str(), options.secret.c_str(), listing.c_str(),
                          nullptr, results, error);
        AddBarSizes(results, count, separator);
        PFreeArray(results);
    }
    // The address travels as decimal text: a procedure at 0x1000 would add a tab and "4096".
    return userField + "\t" + std::to_string(reinterpret_cast<uintptr_t>(&ShowProgress));
}

MailboxResult RunMailboxCommand(MailboxEntry entry, const ReceiveOptions& options, const ServerTarget& target,
                                const std::string& userField, const std::string& command, const char* folder) {
    if (options.verbose) {
        TraceDialogue();
        TraceNote("connecting to " + target.Shown());
    }
    Stopwatch clock;
    intptr_t results[PELKO_RESULT_SLOTS] = {0};
    char error[PELKO_ERROR_SIZE] = "";
    MailboxResult result;
    result.count = entry(options.server.c_str(), userField.c_str(), options.secret.c_str(), command.c_str(), folder,
                         results, error);
    // The bar has to go before the result strings are printed, or the first of them would land on
    // its line.
    ClearBar();
    result.nullSlot = PrintResultStrings(results, result.count, options.raw);
    PFreeArray(results);
    result.message = options.raw ? std::string(error) : Utf8FromEngine(error);
    result.seconds = clock.Seconds();
    return result;
}

int ReportMailboxText(const char* tool, const MailboxResult& result, const ServerTarget& target, bool status,
                      bool failed) {
    if (status) {
        std::printf("%s\n", ForTerminal(result.message, stdout).c_str());
        return 0;
    }
    // No text means status 0 even when `failed` is set, which is how a listing with no entries
    // succeeds.
    if (result.message.empty()) return 0;
    const std::string message =
        WithExplanation(result.message, ExplainEngineError(result.message, target, result.seconds));
    std::fprintf(stderr, "%s: %s\n", tool, ForTerminal(message, stderr).c_str());
    return failed ? 1 : 0;
}

}  // namespace pelko::cli
