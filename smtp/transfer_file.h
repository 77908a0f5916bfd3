// The rewrite of a prepared message file (the ">#xfr " option of a send
// request): its head fields are filtered and the Subject replaced, and the
// whole file is written in DATA form into a temporary file that the SMTP
// dialogue sends as it stands.
#ifndef PELKO_SMTP_TRANSFER_FILE_H
#define PELKO_SMTP_TRANSFER_FILE_H

#include <string>
#include <vector>

namespace pelko {

// Writes the prepared message `source` in DATA form into a new temporary
// file: head fields that another hop would add or that the dialogue writes
// are dropped (X-Mailer, X-Mail-Agent, Status, To, Return-Path, Delivered-To,
// Message-ID, and every field beginning with one of `dropPrefixes`), the
// Subject is replaced by `encodedSubject` when that is not null, the agent
// line ends the head, and the body follows with CR LF line ends and leading
// periods doubled.  1 with the file's name in `nameOut`, or 0 with
// "cannot create transfer tempfile" or "invalid transfer file" in `error`
// (no file is left behind).
int BuildTransferFile(const char* source, const char* encodedSubject,
                      const std::vector<const char*>& dropPrefixes, std::string& nameOut,
                      char* error);

}  // namespace pelko

#endif
