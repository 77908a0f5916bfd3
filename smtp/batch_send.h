// Batch sending: one mail for every line of a control file, a group of mails
// over each SMTP connection, with a caller procedure consulted before and
// after every send.  PSendMail2 and the host-language wrapper both run
// RunBatchSend; each supplies its own way of calling the caller back.
#ifndef PELKO_SMTP_BATCH_SEND_H
#define PELKO_SMTP_BATCH_SEND_H

#include <cstdint>
#include <functional>

#include "pelko.h"

namespace pelko {

// Error texts of the batch.
extern const char kErrorControlFile[];   // "cannot open control file %s"
extern const char kErrorLineTooLong[];   // "control file line too long"

// The caller's procedure: called with the record's phase set (0 before a
// send, 1 after it); a nonzero answer stops the run.  An empty function means
// no callback: every line is then the recipient field of its mail.
using BatchCallback = std::function<int32_t(BatchSendRecord& record)>;

// Sends one mail per line of record.controlFile through `server` and returns
// how many the server accepted (also left in record.result).  The send of
// each mail is SendRequest's, over a connection that carries up to
// record.groupSize mails; a group size of 0 or less (at the start, or set by
// the callback during the run) is set to 2147483647 in the record.  After every group QUIT is sent and, when lines are left and
// the run goes on, the thread sleeps record.pause milliseconds.
//
// While the run lasts, record.currentLine points at a copy of the line in
// hand; on return it is null, since that copy lives only as long as the run.
// A mail that fails is not counted and leaves its text in record.errorText.
// After a failure on the wire the next mail starts on a fresh connection; a
// line refused before anything was sent (empty, too long, an invalid
// address) keeps the session for the next mail.  A connection that the
// server closed (or spoke on unasked) between two mails is replaced before it
// is used.  A line longer than 511 characters is not sent: it fails with
// kErrorLineTooLong.  A null control file or error buffer gives 0 with
// nothing written; a control file that is not a plain file gives 0 with
// kErrorControlFile.
int RunBatchSend(const char* server, BatchSendRecord& record, const BatchCallback& callback);

}  // namespace pelko

#endif
