// The read-only commands: STAT, and the listings of sizes (SIZE), unique
// identifiers (UIDL) and header summaries (LIST, through TOP n 1).
#ifndef PELKO_POP3_POP3_LISTING_H
#define PELKO_POP3_POP3_LISTING_H

#include <string>
#include <vector>

#include "pop3/pop3_session.h"

namespace pelko::pop3 {

// STAT: one slot with the count and total size.  Returns the slots used.
int RunStat(Session& session);

enum class ListingKind { Summary, Size, Identifier };

// Lists messages first..last into the slots from 0; 0 stands for a number
// not given (both 0: every message; only last: 1 to last; only first: that
// one).  At most 256 slots.  Returns the slots used, null slots included.
int RunListing(Session& session, ListingKind kind, int first, int last);

// The summary of one message's header lines (without CR LF, as TOP gave
// them): "Subject: ...\tFrom: ...\tDate: ...", each field joined from its
// folded lines and decoded, the date in local time.  For the tests.
class HeaderCollector {
public:
    // Feeds one line of the TOP response (not the final "."); false once the
    // collection limit is reached (the rest of the response is then dropped).
    bool AddLine(const char* line);
    // Builds the summary as a result string (delete[]).
    char* BuildSummary() const;

private:
    void Collect(const char* line);
    // The joined text of the first collected field `name` (with colon), or
    // false when there is none.
    bool JoinField(const char* name, std::string& out) const;

    std::string text_;                   // the collected lines, each ended by '\0'
    std::vector<size_t> starts_;         // where each collected line begins
    bool collecting_ = false;
    bool headerEnded_ = false;
};

}  // namespace pelko::pop3

#endif
