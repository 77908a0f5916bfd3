#include "pop3/pop3_listing.h"


#include <cstring>

#include "core/ascii.h"
#include "codec/header_decode.h"
#include "core/result_array.h"
#include "core/text.h"
#include "codec/date_field.h"
#include "net/dialogue_trace.h"
#include "net/reply_deadline.h"
#include "net/socket_state.h"

namespace pelko::pop3 {

namespace {

// Header lines collected per message for its summary; further ones are read
// and dropped.
constexpr size_t kMaxCollectedLines = 4000;
// Bounds of one TOP response: far beyond any real header (a header of 1 MB
// is rare), far below what would hold the caller.
constexpr long long kMaxTopLines = 100000;
constexpr long long kMaxTopBytes = 4 << 20;
// Room for the rewritten Date field "Date: YYYY/MM/DD hh:mm:ss".
constexpr size_t kDateFieldRoom = 32;

// The header decoding of a joined field; the text as it stands when the
// decoder gives nothing back.
std::string Decoded(const std::string& field) {
    char* decoded = DecodeHeaderText(field.c_str());
    if (decoded == nullptr) return field;
    std::string text(decoded);
    delete[] decoded;
    return text;
}

// The common start of SIZE, UIDL and LIST: a fresh STAT gives the message
// count, against which the range is settled.  False when nothing is to be
// listed (the error text says why, or stays as it was for an empty range).
bool SettleRange(Session& session, int& first, int& last) {
    session.Send("STAT\r\n", 6);
    if (session.ReadReply(kStatusLimit) != net::kTransportOk) {
        session.Fail("POP3 error ", "no data");
        return false;
    }
    const char* line = session.line();
    if (!session.Positive() || std::strlen(line) < 4 || FindChar(line + 4, ' ') == nullptr) {
        session.Fail("POP3 error ", line);
        return false;
    }
    int count = DecimalValue(line + 4);
    if (count <= 0) {
        session.Fail("No Message", line, FailureKind::Argument);
        return false;
    }
    if (first > count) {
        session.Fail("Over Message number", line, FailureKind::Argument);
        return false;
    }
    if (first == 0) {
        if (last == 0) last = count;
        first = 1;
    } else if (last == 0) {
        last = first;
    }
    if (last > count) last = count;
    return last >= first;
}

// One LIST n or UIDL n reply per message: "k size" or "k identifier", or the
// server's negative reply as it stands.
int ListNumbered(Session& session, const char* format, int first, int last) {
    int used = 0;
    for (long long k = first; k <= last && used < kMaxResults; ++k) {
        session.SetSlot(used, nullptr);
        session.SendNumbered(format, k);
        if (session.ReadReply(kLineLimit) != net::kTransportOk) break;
        const char* line = session.line();
        const char* text = line;
        if (session.Positive()) text = std::strlen(line) >= 4 ? line + 4 : "";
        session.SetSlot(used++, NewResultString(text));
    }
    return used;
}

// TOP k 1 per message; a refused TOP leaves a null slot that still counts.
int ListSummaries(Session& session, int first, int last) {
    int used = 0;
    for (long long k = first; k <= last && used < kMaxResults; ++k) {
        session.SetSlot(used, nullptr);
        session.SendNumbered("TOP %lld 1\r\n", k);
        if (session.ReadReply(kLineLimit) != net::kTransportOk) break;
        if (!session.Positive()) {
            ++used;
            continue;
        }
        net::MessageTextFollows();
        // The response as a whole must end within the time-out and within
        // kMaxTopLines lines and kMaxTopBytes bytes: a server that streams
        // lines without end is cut off with a clear error.
        net::ReplyDeadline deadline(session.socket());
        HeaderCollector collector;
        long long lines = 0, bytes = 0;
        bool ended = false;
        while (lines < kMaxTopLines && bytes < kMaxTopBytes &&
               session.ReadReply(kLineLimit, deadline) == net::kTransportOk) {
            if (std::strcmp(session.line(), ".") == 0) {
                ended = true;
                break;
            }
            ++lines;
            bytes += static_cast<long long>(std::strlen(session.line())) + 2;
            collector.AddLine(session.line());
        }
        if (!ended) {
            // The rest of the response may still be coming: the connection
            // is out of step, and the listing ends with what it has.
            session.MarkBroken();
            session.SetError(lines >= kMaxTopLines || bytes >= kMaxTopBytes ? "POP3 error TOP response too long"
                                                                             : "POP3 error TOP response cut off",
                             FailureKind::Protocol);
            break;
        }
        session.SetSlot(used++, collector.BuildSummary());
    }
    return used;
}

}  // namespace

int RunStat(Session& session) {
    session.Send("STAT\r\n", 6);
    session.ReadReply(kStatusLimit);
    const char* line = session.line();
    if (!session.Positive()) {
        session.Fail("POP3 error ", line);
        return 0;
    }
    session.SetSlot(0, NewResultString(std::strlen(line) >= 4 ? line + 4 : ""));
    return 1;
}

int RunListing(Session& session, ListingKind kind, int first, int last) {
    if (!SettleRange(session, first, last)) return 0;
    switch (kind) {
        case ListingKind::Size: return ListNumbered(session, "LIST %lld\r\n", first, last);
        case ListingKind::Identifier: return ListNumbered(session, "UIDL %lld\r\n", first, last);
        case ListingKind::Summary: return ListSummaries(session, first, last);
    }
    return 0;
}

bool HeaderCollector::AddLine(const char* line) {
    if (starts_.size() >= kMaxCollectedLines) return false;
    if (headerEnded_) return true;
    unsigned char first = static_cast<unsigned char>(line[0]);
    if (first == 0) {
        headerEnded_ = true;
    } else if (!ContinuesField(first)) {
        collecting_ = StartsNoCase(line, "From") || StartsNoCase(line, "Date") ||
                      StartsNoCase(line, "Subject");
        if (collecting_) Collect(line);
    } else if (collecting_) {
        Collect(line);
    }
    return starts_.size() < kMaxCollectedLines;
}

void HeaderCollector::Collect(const char* line) {
    starts_.push_back(text_.size());
    text_.append(line);
    text_.push_back('\0');
}

bool HeaderCollector::JoinField(const char* name, std::string& out) const {
    size_t i = 0;
    while (i < starts_.size() && !StartsNoCase(text_.c_str() + starts_[i], name)) ++i;
    if (i == starts_.size()) return false;
    out = text_.c_str() + starts_[i];
    for (++i; i < starts_.size(); ++i) {
        const char* line = text_.c_str() + starts_[i];
        if (!ContinuesField(static_cast<unsigned char>(line[0]))) break;
        out += line;  // the fold's blanks stay: they keep the words apart
    }
    return true;
}

char* HeaderCollector::BuildSummary() const {
    std::string summary;
    std::string field;
    if (JoinField("Subject:", field)) summary += Decoded(field) + "\t";
    else summary += "Subject:\t";
    if (JoinField("From:", field)) summary += Decoded(field) + "\t";
    else summary += "From:\t";
    if (JoinField("Date:", field)) {
        std::string date = Decoded(field);
        size_t room = date.size() + 1 < kDateFieldRoom ? kDateFieldRoom : date.size() + 1;
        std::string buffer(date);
        buffer.resize(room, '\0');
        ConvertDateField(&buffer[0], room);
        summary += buffer.c_str();
    } else {
        summary += "Date:";
    }
    return NewResultString(summary.c_str(), static_cast<int>(summary.size()));
}

}  // namespace pelko::pop3
