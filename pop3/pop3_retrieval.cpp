#include "pop3/pop3_retrieval.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/result_array.h"
#include "core/staged_file.h"
#include "core/text.h"
#include "core/unique_name.h"
#include "net/dialogue_trace.h"
#include "net/low_speed.h"
#include "net/socket_state.h"
#include "platform/file.h"
#include "pop3/pop3_identifier_name.h"
#include "pop3/pop3_listing.h"
#include "pop3/pop3_message_stream.h"

namespace pelko::pop3 {

namespace {

// SAVEALL and SAVEALLD fetch at most this many messages per call.
constexpr int kSaveAllLimit = 255;
// Later DELU passes list this many numbers beyond the first one.
constexpr int kDeluPassSpan = 254;

// Where the message bytes go: the open file, or nowhere when it could not
// be created (the data is still read to its end).
struct FileTarget {
    platform::FileHandle file;
};

bool WriteToFile(void* context, const char* data, size_t length) {
    FileTarget* target = static_cast<FileTarget*>(context);
    if (target->file == platform::kInvalidFile) return true;
    return platform::WriteFile(target->file, data, length);
}

// How the data of a RETR response ended.
enum class DataEnd { Complete, CutOff, Cancelled };

// Read under the low-speed limit: the wait for the next block lasts what
// the limit allows, and the object's own time-out is given back after it.
char* ReadPaced(PSocket& socket, net::LowSpeedLimit& pace, int* length, int* status) {
    int waitMs = pace.NextWaitMs();
    if (pace.TooSlow()) return nullptr;
    const int32_t own = socket.timeoutMs;
    socket.timeoutMs = waitMs;
    char* block = socket.Read(length, status, 0);
    socket.timeoutMs = own;
    if (block != nullptr) pace.Count(*length);
    return block;
}

// Reads the data after a positive RETR reply block by block into `target`,
// reporting progress to the session's procedure.  A large message may take
// far longer than the time-out, but a server that sends less than the
// low-speed minimum in one time-out period ends the transfer.
DataEnd ReceiveMessage(Session& session, int sequence, FileTarget& target, MessageStream& stream) {
    ByteSink sink{&target, &WriteToFile};
    long long total = 0;
    net::LowSpeedLimit pace(session.socket().timeoutMs);
    for (;;) {
        int length = 0, status = 0;
        char* block = ReadPaced(session.socket(), pace, &length, &status);
        if (block == nullptr) {
            // Stopped, closed, or slower than the limit: the message did not
            // come whole, which callers know as "message cut off".
            session.MarkBroken();
            return DataEnd::CutOff;
        }
        if (session.progress != nullptr) {
            total += length;
            int32_t reported = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
            if (session.progress(sequence, reported) != 0) {
                session.socket().Free(block);
                return DataEnd::Cancelled;
            }
        }
        bool done = stream.Feed(block, static_cast<size_t>(length), sink);
        session.socket().Free(block);
        if (done) return DataEnd::Complete;
    }
}

}  // namespace

int FetchMessage(Session& session, long long number, int sequence, char* name) {
    name[0] = '\0';
    char mark = session.folder[0] == '>' || session.folder[0] == '<' ? session.folder[0] : '\0';
    const char* folder = mark ? session.folder + 1 : session.folder;
    bool named = false;
    if (mark) {
        session.SendNumbered("UIDL %lld\r\n", number);
        if (session.ReadReply(kLineLimit) != net::kTransportOk || !session.Positive()) {
            session.Fail("POP3 error ", session.line());
            return kFetchFailed;
        }
        const char* line = session.line();
        const char* space = std::strlen(line) > 4 ? FindChar(line + 4, ' ') : nullptr;
        // No identifier (or an empty one): named as if there were no mark.
        if (space != nullptr && space[1] != '\0') {
            if (!MakeIdentifierName(folder, space + 1, name, kNameSize)) {
                session.SetError("POP3 error file name too long", FailureKind::Local);
                return kFetchFailed;
            }
            named = true;
            if (platform::GetPathKind(name) == platform::PathKind::File)
                return mark == '>' ? kFetchSaved : kFetchPresent;
        }
    }
    if (!named && std::strlen(folder) > kUniqueFolderMax) {
        // No room for the time stamp and counter in the 511-character name.
        session.SetError("POP3 error file name too long", FailureKind::Local);
        return kFetchFailed;
    }
    session.SendNumbered("RETR %lld\r\n", number);
    if (session.ReadReply(kLineLimit) != net::kTransportOk) {
        name[0] = '\0';
        session.Fail("POP3 error ", "no data");
        return kFetchFailed;
    }
    if (!session.Positive()) {
        name[0] = '\0';
        session.Fail("POP3 error ", session.line());
        return kFetchFailed;
    }
    net::MessageTextFollows();
    // Saved mail is always a new file of our own, owner-only, received
    // under a temporary name in the folder and given its name only once it
    // is whole: a full disk, a cut connection or a killed process never
    // leaves a partial message under a name (which a later SAVE under '>'
    // would take for the saved message).  A name that is taken (or a link
    // planted there) is never written through.
    StagedFile staged;
    const bool created = !(named && platform::PathEntryExists(name)) && staged.OpenInFolder(folder, true);
    FileTarget target{staged.handle()};
    MessageStream stream;
    DataEnd end = ReceiveMessage(session, sequence, target, stream);
    if (end == DataEnd::Cancelled) {
        session.MarkBroken();  // the rest of the message is still on its way
        session.progress = nullptr;
        session.cancelled = true;
        name[0] = '\0';
        session.SetError("canceled", FailureKind::Canceled);
        return kFetchFailed;
    }
    if (!created) {
        name[0] = '\0';
        session.SetError("file can't create", FailureKind::Local);
        return kFetchFailed;
    }
    if (stream.sinkFailed()) {
        name[0] = '\0';
        session.SetError("file can't write", FailureKind::Local);
        return kFetchFailed;
    }
    if (end == DataEnd::CutOff) {
        // Data that stopped before its terminating line is not the message:
        // it is neither kept nor reported saved nor deleted afterwards.
        name[0] = '\0';
        session.SetError("POP3 error message cut off", FailureKind::Protocol);
        return kFetchFailed;
    }
    // The time-stamped name is taken now, exclusively, and the whole file
    // renamed over that empty claim; an identifier name must still be free.
    bool placed;
    if (named) {
        placed = !platform::PathEntryExists(name) && staged.CommitAs(name);
    } else {
        platform::File claim(CreateUniqueFile(folder, name));
        const bool claimed = claim.valid();
        claim.reset();  // closed first: Windows renames over no open file
        placed = claimed && staged.CommitAs(name);
        if (claimed && !placed) platform::DeleteFile(name);
    }
    if (!placed) {
        name[0] = '\0';
        session.SetError("file can't create", FailureKind::Local);
        return kFetchFailed;
    }
    return kFetchSaved;
}

int DeleteRange(Session& session, long long first, long long last) {
    int confirmed = 0;
    if (first < 1 || last < first) return 0;
    for (long long k = first; k <= last; ++k) {
        session.SendNumbered("DELE %lld\r\n", k);
        if (session.ReadReply(kStatusLimit) != net::kTransportOk) break;
        if (!session.Positive()) {
            session.Fail("POP3 error ", session.line());
            break;
        }
        ++confirmed;
    }
    return confirmed;
}

int RunSave(Session& session, MessageRange range, bool deleteAfter) {
    int filled = 0;
    int sequence = 1;
    long long last = range.last;
    for (long long k = range.first; k <= last && filled < kMaxResults; ++k) {
        char name[kNameSize];
        int result = FetchMessage(session, k, sequence++, name);
        if (session.cancelled || result == kFetchFailed) break;
        if (result == kFetchPresent && !deleteAfter) {
            ++last;  // one more message is tried in its place
            continue;
        }
        session.SetSlot(filled++, NewResultString(name));
    }
    if (deleteAfter && filled > 0 && !session.cancelled)
        DeleteRange(session, range.first, static_cast<long long>(range.first) + filled - 1);
    return filled;
}

int RunSaveAll(Session& session, bool deleteAfter) {
    session.Send("STAT\r\n", 6);
    if (session.ReadReply(kStatusLimit) != net::kTransportOk || !session.Positive()) {
        session.Fail("POP3 error ", session.line());
        session.skipQuit = true;
        return 0;
    }
    const char* line = session.line();
    int total = std::strlen(line) >= 4 ? DecimalValue(line + 4) : 0;
    int limit = total < kSaveAllLimit ? total : kSaveAllLimit;
    std::vector<int> saved;
    int used = 0;
    for (int k = 1; k <= limit && used < kMaxResults; ++k) {
        session.SetSlot(used, nullptr);
        char name[kNameSize];
        int result = FetchMessage(session, k, k, name);
        if (session.cancelled) break;
        // Once the connection is out of step no further message can be had:
        // the failed one keeps its null slot and the command ends.
        if (result == kFetchFailed && session.broken()) {
            ++used;
            break;
        }
        if (result == kFetchPresent && !deleteAfter) {
            if (limit < total) ++limit;  // the slot stays free for the next one
            continue;
        }
        if (result != kFetchFailed) {
            session.SetSlot(used, NewResultString(name));
            saved.push_back(k);
        }
        ++used;  // a failed message leaves a null slot and the loop goes on
    }
    if (deleteAfter && !session.cancelled)
        for (int k : saved) DeleteRange(session, k, k);
    return used;
}

int RunDele(Session& session, MessageRange range) {
    int deleted = DeleteRange(session, range.first, range.last);
    session.SetErrorNumber("%lld message(s) deleted", deleted);
    return 0;
}

int RunDelu(Session& session, const char* identifiers) {
    // The caller's identifiers, each decoded from its file-name form.
    std::vector<std::string> wanted;
    const char* p = identifiers;
    for (int count = 0; count < kMaxDeluIdentifiers; ++count) {
        const char* comma = std::strchr(p, ',');
        size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        char decoded[kIdentifierSize];
        DecodeIdentifierName(p, length, decoded, sizeof decoded);
        if (decoded[0] != '\0') wanted.emplace_back(decoded);  // an empty one names nothing
        if (comma == nullptr) break;
        p = comma + 1;
    }
    std::vector<bool> matched(wanted.size(), false);
    size_t remaining = wanted.size();
    // The messages found are deleted once the passes are done: the server's
    // count leaves out messages marked deleted, so a deletion during the
    // passes would shorten the later ones and hide the last messages.
    std::vector<int> found;
    // The first pass lists every message (at most 256 lines), each later one
    // the next numbers, until a pass lists nothing or all were found.
    long long listedUpTo = 0;
    while (remaining > 0) {
        int first = listedUpTo == 0 ? 0 : static_cast<int>(listedUpTo + 1);
        int last = listedUpTo == 0 ? 0 : static_cast<int>(listedUpTo + 1 + kDeluPassSpan);
        if (listedUpTo >= INT_MAX - 1 - kDeluPassSpan) break;
        int count = RunListing(session, ListingKind::Identifier, first, last);
        if (count == 0) break;
        for (int i = 0; i < count && remaining > 0; ++i) {
            const char* entry = session.Slot(i);
            const char* space = entry ? FindChar(entry, ' ') : nullptr;
            if (space == nullptr) continue;
            for (size_t j = 0; j < wanted.size(); ++j) {
                if (matched[j] || wanted[j] != space + 1) continue;
                found.push_back(DecimalValue(entry));
                matched[j] = true;
                --remaining;
                break;
            }
        }
        session.ReleaseSlots(count);
        listedUpTo = (first == 0 ? 1 : first) + static_cast<long long>(count) - 1;
    }
    int deleted = 0;
    for (int number : found) deleted += DeleteRange(session, number, number);
    session.SetErrorNumber("%lld message(s) deleted", deleted);
    return 0;
}

}  // namespace pelko::pop3
