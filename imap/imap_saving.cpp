/*
 * Saves messages of a mailbox into files for SAVE, SAVEALL and SAVENEW. RunSaving finds the UIDs,
 * drops those already on disk and lets Saver fetch the rest in batches. For each message the
 * session's handlers call Literal, which opens a temporary file, Write for each block,
 * LiteralDone, which closes the file, and Finish, which gives it its final name once the FETCH
 * response is complete. Errors are left in the session, and files finished before a failure stay
 * and are still named in the result.
 */
#include "imap/imap_saving.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "core/result_array.h"
#include "core/unique_name.h"
#include "imap/imap_commands.h"
#include "imap/imap_uid_record.h"
#include "platform/file.h"
#include "pop3/pop3_identifier_name.h"

namespace pelko::imap {

namespace {

// Tries at most this many temporary names before giving up.
constexpr int kTemporaryTries = 100;

// Holds the state of one run and of the one message being received. It keeps references to the
// session and the command, so both must outlive it.
struct Saver {
    Session& session;
    const Command& command;
    char mark = '\0';        // '>' or '<' in front of the folder, else 0
    const char* folder = "";  // the folder without its mark
    std::vector<std::string> names;
    // Only messages finished in this run, unlike names, which under '>' also takes files found on
    // disk; MarkSeen works from this list.
    std::vector<long long> savedUids;
    int sequence = 0;  // of the message being received, from 1
    long long highestSaved = 0;  // SAVENEW: for the .uid record

    // The message being received.
    platform::File file;
    // Not empty means that this object owns a file of that name, which Discard will delete.
    std::string temporary;
    long long bytes = 0;
    // True from the opening of the temporary file until Finish or Discard, so that Finish can pass
    // over a FETCH response that brought no message.
    bool receiving = false;

    Saver(Session& s, const Command& c) : session(s), command(c) {}
    ~Saver() { Discard(); }

    void Discard() {
        // Closed before the deletion, since some systems refuse to delete an open file. A second
        // call finds nothing left to do.
        file.reset();
        if (!temporary.empty()) platform::DeleteFile(temporary.c_str());
        temporary.clear();
        receiving = false;
    }

    // The name a message takes under the marks: mailbox, UIDVALIDITY and
    // UID, encoded as POP3 encodes identifiers.
    bool IdentityName(long long uid, char* out) {
        // UID 42 of INBOX under UIDVALIDITY 7 gives "INBOX.7.42". UIDVALIDITY belongs in it
        // because a server may assign the same UIDs anew once that value changes. DropPresent and
        // Finish must build the same name, or a saved message would not be recognised.
        std::string identity = command.mailbox + "." + std::to_string(session.uidValidity) + "." + std::to_string(uid);
        return pop3::MakeIdentifierName(folder, identity.c_str(), out, pop3::kNameSize);
    }

    bool OpenTemporary() {
        for (int k = 0; k < kTemporaryTries; ++k) {
            char name[pop3::kNameSize];
            // With the folder "in/" the first try for the third message is "in/.imap-3-0.part"; a
            // name that can't be created leads to the next k.
            std::snprintf(name, sizeof name, "%s.imap-%d-%d.part", folder, sequence, k);
            file = platform::File(platform::CreateExclusive(name));
            if (file.valid()) {
                temporary = name;
                return true;
            }
        }
        return false;
    }

    static int Write(void* context, const char* data, size_t length) {
        Saver* self = static_cast<Saver*>(context);
        self->bytes += static_cast<long long>(length);
        if (self->session.progress != nullptr) {
            // The progress procedure takes 32 bits, so from 2147483647 bytes on the count it sees
            // stands still while bytes goes on.
            int32_t reported = self->bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(self->bytes);
            if (self->session.progress(self->sequence, reported) != 0) return 2;
        }
        // A refusal ends the literal's writes (the reader takes the rest of
        // it without handing it on) and is reported when the literal ends.
        return platform::WriteFile(self->file.get(), data, length) ? 0 : 1;
    }

    Handlers::Choice Literal(const std::string& soFar, uint64_t size, LiteralSink& sink) {
        // Only a message's whole text is streamed: "... BODY[] {size}".
        size_t end = soFar.size();
        while (end > 0 && soFar[end - 1] == ' ') --end;
        // Other literals, such as a mailbox name, are kept in the response.
        if (end < 6 || !EqualNoCase(soFar.c_str() + end - 6, 6, "BODY[]")) return Handlers::Keep;
        // A size announced before the literal bounds it.
        Response partial;
        // The response is still incomplete here, but an unclosed list parses up to the end of the
        // text, so the items before the literal can be read. With RFC822.SIZE 900 a literal of 901
        // bytes is refused before a file is made.
        partial.text = soFar;
        std::vector<Value> values = partial.Values();
        if (!values.empty() && values[0].kind == Value::List) {
            const Value* announced = FetchItem(values[0].items, "RFC822.SIZE");
            if (announced != nullptr && announced->Number() >= 0 &&
                size > static_cast<uint64_t>(announced->Number())) {
                session.SetError("IMAP error literal larger than the message", FailureKind::Protocol);
                return Handlers::Refuse;
            }
        }
        // A second BODY[] within one response replaces the first, whose temporary file is deleted
        // here.
        Discard();
        ++sequence;
        bytes = 0;
        if (!OpenTemporary()) {
            session.SetError("file can't create", FailureKind::Local);
            return Handlers::Refuse;
        }
        receiving = true;
        sink = LiteralSink{this, &Saver::Write};
        return Handlers::Stream;
    }

    void LiteralDone(ReadStatus status) {
        file.reset();
        if (status == ReadStatus::Cancelled) {
            session.cancelled = true;
            // Keeps Write from calling the procedure again after it has cancelled.
            session.progress = nullptr;
            session.SetError("canceled", FailureKind::Canceled);
        } else if (status == ReadStatus::SinkFailed) {
            session.SetError("file can't write", FailureKind::Local);
        }
        // Also clears receiving, so a later Finish for this response does nothing.
        if (status != ReadStatus::Ok) Discard();
    }

    // The FETCH response is complete: its message takes its final name.
    void Finish(const Response& r) {
        if (r.Word() != "FETCH" || !receiving) return;
        receiving = false;
        std::vector<Value> values = r.Values();
        if (values.empty() || values[0].kind != Value::List) return Discard();
        const std::vector<Value>& data = values[0].items;
        long long uid = FetchUid(data);
        const Value* size = FetchItem(data, "RFC822.SIZE");
        const Value* body = FetchItem(data, "BODY[]");
        // Without a UID the message could be neither named nor recorded, and a body that was not
        // streamed has no file behind it.
        if (uid <= 0 || body == nullptr || body->kind != Value::Streamed) return Discard();
        // Catches a size that the server sent after the body, which Literal could not see yet.
        if (size != nullptr && size->Number() >= 0 && body->size > static_cast<uint64_t>(size->Number())) {
            session.SetError("IMAP error literal larger than the message", FailureKind::Protocol);
            return Discard();
        }
        char name[pop3::kNameSize];
        // The complete file takes its final name in one step, never
        // replacing what is there.
        if (mark) {
            if (!IdentityName(uid, name)) {
                session.SetError("IMAP error file name too long", FailureKind::Local);
                return Discard();
            }
            if (!platform::MoveToNewName(temporary.c_str(), name)) {
                session.SetError("file can't create", FailureKind::Local);
                return Discard();
            }
        } else if (!MoveToUniqueName(temporary.c_str(), folder, name)) {
            session.SetError("file can't create", FailureKind::Local);
            return Discard();
        }
        // The file now has its final name and belongs to the caller; Discard must no longer touch
        // it.
        temporary.clear();
        names.push_back(name);
        savedUids.push_back(uid);
        if (command.verb == Verb::SaveNew) {
            // Responses may come in any order, so the maximum is kept. The record is written after
            // each message, so a run that breaks off later still leaves one.
            if (uid > highestSaved) highestSaved = uid;
            UidMark record{session.uidValidity, highestSaved};
            if (!WriteUidMark(folder, command.mailbox, record)) session.SetError("file can't write", FailureKind::Local);
        }
    }

    // Drops the UIDs whose files exist under a mark: '>' counts them as
    // saved, '<' passes over them.
    void DropPresent(std::vector<long long>& uids) {
        if (!mark) return;
        std::vector<long long> wanted;
        for (long long uid : uids) {
            char name[pop3::kNameSize];
            // A UID whose name can't be built stays wanted, and Finish then reports the name as
            // too long.
            if (IdentityName(uid, name) && platform::GetPathKind(name) == platform::PathKind::File) {
                if (mark == '>') names.push_back(name);
                continue;
            }
            wanted.push_back(uid);
        }
        uids.swap(wanted);
    }

    bool Fetch(const std::vector<long long>& uids) {
        Handlers handlers;
        handlers.literal = [this](const std::string& soFar, uint64_t size, LiteralSink& sink) {
            return Literal(soFar, size, sink);
        };
        handlers.literalDone = [this](ReadStatus status) { LiteralDone(status); };
        handlers.untagged = [this](const Response& r) { Finish(r); };
        for (size_t from = 0; from < uids.size(); from += kFetchBatch) {
            std::string set = CompressUids(uids, from, kFetchBatch);
            // BODY.PEEK[] leaves \Seen unset, so a message whose file fails is not marked as read;
            // the server still labels the data BODY[], which Literal and Finish look for. The
            // first batch that fails ends the loop.
            if (session.Run("UID FETCH " + set + " (UID RFC822.SIZE BODY.PEEK[])", &handlers) != Outcome::Ok)
                return false;
        }
        return true;
    }

    void MarkSeen() {
        for (size_t from = 0; from < savedUids.size(); from += kFetchBatch)
            if (session.Run("UID STORE " + CompressUids(savedUids, from, kFetchBatch) + " +FLAGS.SILENT (\\Seen)") !=
                Outcome::Ok)
                return;
    }
};

}  // namespace

int RunSaving(Session& session, const Command& command) {
    Saver saver(session, command);
    // ">in/" gives the mark '>' and the folder "in/".
    saver.mark = session.folder[0] == '>' || session.folder[0] == '<' ? session.folder[0] : '\0';
    saver.folder = saver.mark ? session.folder + 1 : session.folder;
    if (!saver.mark && std::strlen(saver.folder) > kUniqueFolderMax) {
        session.SetError("IMAP error file name too long", FailureKind::Local);
        return 0;
    }
    // The second argument is false only for SAVENEW, the one verb here that changes flags
    // afterwards.
    if (!session.Open(command.mailbox, command.verb != Verb::SaveNew)) return 0;
    std::vector<long long> uids;
    const char* criteria = command.verb == Verb::Save ? nullptr : command.verb == Verb::SaveAll ? "ALL" : "UNSEEN";
    // For SAVE the set goes through a search first, so "1:5" becomes the list of UIDs that the
    // mailbox really holds.
    if (!SearchUids(session, criteria ? criteria : "UID " + command.uids, uids)) return 0;
    if (command.verb == Verb::SaveNew) {
        UidMark record = ReadUidMark(saver.folder, command.mailbox);
        // Under another UIDVALIDITY the recorded UID means nothing and all unseen messages are
        // taken. Otherwise, with 40 recorded, 38, 41 and 45 shrink to 41 and 45. An empty list is
        // no error for SAVENEW.
        if (record.uidValidity == session.uidValidity) {
            saver.highestSaved = record.lastUid;
            std::vector<long long> newer;
            for (long long uid : uids)
                if (uid > record.lastUid) newer.push_back(uid);
            uids.swap(newer);
        }
    } else if (uids.empty()) {
        session.SetError("No Message", FailureKind::Argument);
        return 0;
    }
    saver.DropPresent(uids);
    bool fetched = saver.Fetch(uids);
    // Removes a temporary file whose FETCH response was never completed.
    saver.Discard();
    if (fetched && command.verb == Verb::SaveNew && !session.cancelled) saver.MarkSeen();
    int used = 0;
    for (const std::string& name : saver.names) {
        // Messages beyond the limit are saved all the same, only not named.
        if (used == kMaxResults) break;
        session.SetSlot(used++, NewResultString(name.c_str()));
    }
    if (saver.names.size() > static_cast<size_t>(kMaxResults))
        session.SetErrorNumber("%lld messages saved, the first 256 named", static_cast<long long>(saver.names.size()));
    if (fetched && saver.names.size() < uids.size() && session.error()[0] == '\0')
        session.SetError("IMAP error message not sent by the server", FailureKind::Protocol);
    return used;
}

}  // namespace pelko::imap
