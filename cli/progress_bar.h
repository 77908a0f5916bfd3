// The progress bar of the commands that retrieve messages (pelko pop3 and
// pelko imap).  The engine calls ShowProgress, passed as the progress
// procedure in the user field, with the message's number within the command
// and the bytes received for it so far; the sizes listed before the
// retrieval give the bar its length (without them it shows the bytes).
#ifndef PELKO_CLI_PROGRESS_BAR_H
#define PELKO_CLI_PROGRESS_BAR_H

#include <cstdint>

#include "pelko.h"

namespace pelko::cli {

// The sizes of the messages that the retrieval will fetch, in order: the
// number after the last `separator` of each result string of a listing
// (POP3's "k size", IMAP's HEADERS summaries).
void AddBarSizes(const intptr_t* results, int count, char separator);
// The progress procedure: draws the bar on standard output; never cancels.
int PELKO_STDCALL ShowProgress(int32_t sequence, int32_t bytes);
// Removes the bar once the retrieval is done.
void ClearBar();

}  // namespace pelko::cli

#endif
