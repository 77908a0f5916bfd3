// The result strings of the engine on standard output, one a line: what
// pelko pop3, imap, mime and sort print.
#ifndef PELKO_CLI_RESULT_LINES_H
#define PELKO_CLI_RESULT_LINES_H

#include <cstdint>
#include <string>

namespace pelko::cli {

// One line of the engine's text: converted to UTF-8 unless `raw`, and
// through the terminal filter, since it may quote a server or a mail.
void PrintEngineLine(const std::string& engineText, bool raw);
// A result array's strings one a line (an empty line for a null string);
// true when one was null.
bool PrintResultStrings(const intptr_t* results, int count, bool raw);

}  // namespace pelko::cli

#endif
