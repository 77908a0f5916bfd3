#include "imap/imap_commands.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/ascii.h"
#include "core/result_array.h"
#include "imap/imap_mailbox_name.h"
#include "imap/imap_saving.h"
#include "pop3/pop3_listing.h"

namespace pelko::imap {

namespace {

// The special-use attributes that LIST shows beside a name.
const char* const kSpecialUse[] = {"\\All", "\\Archive", "\\Drafts", "\\Flagged", "\\Junk", "\\Sent", "\\Trash"};

// Puts `texts` into the slots (at most 256); more give a note in the text.
// `total` is how many there were when only the first were fetched (0: as
// many as `texts`).
int FillSlots(Session& session, const std::vector<std::string>& texts, const char* what, size_t total = 0) {
    int used = 0;
    for (const std::string& text : texts) {
        if (used == kMaxResults) break;
        session.SetSlot(used++, NewResultString(text.c_str(), static_cast<int>(text.size())));
    }
    if (total < texts.size()) total = texts.size();
    if (total > static_cast<size_t>(kMaxResults)) {
        char note[kErrorSize];
        std::snprintf(note, sizeof note, "%zu %s, the first %d returned", total, what, kMaxResults);
        session.SetNote(note);
    }
    return used;
}

// Puts each blank-separated word outside quotes that holds bytes beyond
// ASCII into quotes; quoted strings stay as they are.
std::string QuoteEightBitWords(const std::string& text) {
    std::string out;
    size_t p = 0;
    while (p < text.size()) {
        if (text[p] == '"') {
            size_t close = p + 1;
            while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
            close = std::min(close + 1, text.size());
            out.append(text, p, close - p);
            p = close;
            continue;
        }
        size_t end = p;
        while (end < text.size() && text[end] != ' ' && text[end] != '"') ++end;
        std::string word = text.substr(p, end - p);
        std::string quoted;
        bool wide = std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
        out += wide && QuoteString(word, true, quoted) ? quoted : word;
        if (end < text.size() && text[end] == ' ') out.push_back(text[end++]);
        p = end;
    }
    return out;
}

std::string ValueText(const Value& v) { return v.kind == Value::Nil ? std::string() : v.text; }

int RunList(Session& session) {
    std::vector<std::string> names;
    Handlers handlers;
    handlers.untagged = [&](const Response& r) {
        if (r.Word() != "LIST") return;
        std::vector<Value> values = r.Values();
        if (values.size() < 3 || values[0].kind != Value::List) return;
        std::string line = session.MailboxName(ValueText(values[2]));
        for (const Value& flag : values[0].items)
            for (const char* use : kSpecialUse)
                if (flag.IsAtom(use)) line += std::string("\t") + use;
        names.push_back(std::move(line));
    };
    if (session.Run("LIST \"\" \"*\"", &handlers) != Outcome::Ok) return 0;
    return FillSlots(session, names, "mailboxes");
}

int RunStatus(Session& session, const Command& command) {
    std::string argument;
    if (!session.MailboxArgument(command.mailbox, argument)) return 0;
    static const char* const kItems[] = {"MESSAGES", "UNSEEN", "UIDNEXT", "UIDVALIDITY"};
    long long found[4] = {-1, -1, -1, -1};
    Handlers handlers;
    handlers.untagged = [&](const Response& r) {
        if (r.Word() != "STATUS") return;
        std::vector<Value> values = r.Values();
        if (values.size() < 2 || values[1].kind != Value::List) return;
        const std::vector<Value>& items = values[1].items;
        for (size_t i = 0; i + 1 < items.size(); i += 2)
            for (int k = 0; k < 4; ++k)
                if (items[i].IsAtom(kItems[k])) found[k] = items[i + 1].Number();
    };
    if (session.Run("STATUS " + argument + " (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)", &handlers) != Outcome::Ok)
        return 0;
    char text[160];
    std::snprintf(text, sizeof text, "MESSAGES %lld UNSEEN %lld UIDNEXT %lld UIDVALIDITY %lld", found[0], found[1],
                  found[2], found[3]);
    session.SetSlot(0, NewResultString(text));
    return 1;
}

int RunSearch(Session& session, const Command& command) {
    if (!session.Open(command.mailbox, true)) return 0;
    std::vector<long long> uids;
    if (!SearchUids(session, command.criteria, uids)) return 0;
    std::vector<std::string> texts;
    for (long long uid : uids) texts.push_back(std::to_string(uid));
    return FillSlots(session, texts, "messages");
}

// A header literal as lines for the summary: CR LF (or LF) ends each.
void CollectHeader(const std::string& header, pop3::HeaderCollector& collector) {
    size_t p = 0;
    while (p < header.size()) {
        size_t lf = header.find('\n', p);
        size_t end = lf == std::string::npos ? header.size() : lf;
        size_t stop = end > p && header[end - 1] == '\r' ? end - 1 : end;
        if (!collector.AddLine(header.substr(p, stop - p).c_str())) break;
        p = end + 1;
    }
}

int RunHeaders(Session& session, const Command& command) {
    if (!session.Open(command.mailbox, true)) return 0;
    std::vector<long long> uids;
    if (!SearchUids(session, command.uids.empty() ? "ALL" : "UID " + command.uids, uids)) return 0;
    if (uids.empty()) return 0;
    size_t count = std::min(uids.size(), static_cast<size_t>(kMaxResults));
    std::map<long long, std::string> summaries;
    Handlers handlers;
    handlers.untagged = [&](const Response& r) {
        if (r.Word() != "FETCH") return;
        std::vector<Value> values = r.Values();
        if (values.empty() || values[0].kind != Value::List) return;
        const std::vector<Value>& data = values[0].items;
        long long uid = FetchUid(data);
        const Value* size = FetchItem(data, "RFC822.SIZE");
        const Value* header = nullptr;
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            if (StartsNoCase(data[i].text.c_str(), "BODY[HEADER")) header = &data[i + 1];
        if (uid < 0 || header == nullptr) return;
        pop3::HeaderCollector collector;
        CollectHeader(ValueText(*header), collector);
        char* summary = collector.BuildSummary();
        summaries[uid] = std::to_string(uid) + "\t" + summary + "\t" +
                         std::to_string(size != nullptr ? size->Number() : -1);
        FreeResultString(summary);
    };
    if (session.Run("UID FETCH " + CompressUids(uids, 0, count) +
                        " (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT FROM DATE)])",
                    &handlers) != Outcome::Ok)
        return 0;
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
        auto it = summaries.find(uids[i]);
        if (it != summaries.end()) texts.push_back(it->second);
    }
    return FillSlots(session, texts, "messages", uids.size());
}

// Counts the EXPUNGE responses of a command.
Handlers CountExpunged(long long& count) {
    Handlers handlers;
    handlers.untagged = [&count](const Response& r) {
        if (r.Word() == "EXPUNGE") ++count;
    };
    return handlers;
}

// Marks `uids` deleted and expunges them: UID EXPUNGE with UIDPLUS, else
// EXPUNGE (which also removes what other sessions marked).  The count of
// messages expunged, or -1 on failure.
long long DeleteUids(Session& session, const std::string& uids) {
    if (session.Run("UID STORE " + uids + " +FLAGS.SILENT (\\Deleted)") != Outcome::Ok) return -1;
    long long count = 0;
    Handlers handlers = CountExpunged(count);
    std::string expunge = session.Has("UIDPLUS") ? "UID EXPUNGE " + uids : "EXPUNGE";
    if (session.Run(expunge, &handlers) != Outcome::Ok) return -1;
    return count;
}

int RunDele(Session& session, const Command& command) {
    if (!session.Open(command.mailbox, false)) return 0;
    long long count = DeleteUids(session, command.uids);
    if (count >= 0) session.SetErrorNumber("%lld message(s) deleted", count);
    return 0;
}

int RunMove(Session& session, const Command& command) {
    std::string target;
    if (!session.MailboxArgument(command.target, target)) return 0;
    if (!session.Open(command.mailbox, false)) return 0;
    long long count = 0;
    if (session.Has("MOVE")) {
        Handlers handlers = CountExpunged(count);
        if (session.Run("UID MOVE " + command.uids + " " + target, &handlers) != Outcome::Ok) return 0;
    } else {
        if (session.Run("UID COPY " + command.uids + " " + target) != Outcome::Ok) return 0;
        count = DeleteUids(session, command.uids);
        if (count < 0) return 0;
    }
    session.SetErrorNumber("%lld message(s) moved", count);
    return 0;
}

int RunFlag(Session& session, const Command& command) {
    if (!session.Open(command.mailbox, false)) return 0;
    std::vector<std::string> texts;
    Handlers handlers;
    handlers.untagged = [&](const Response& r) {
        if (r.Word() != "FETCH") return;
        std::vector<Value> values = r.Values();
        if (values.empty() || values[0].kind != Value::List) return;
        long long uid = FetchUid(values[0].items);
        const Value* flags = FetchItem(values[0].items, "FLAGS");
        if (uid < 0 || flags == nullptr || flags->kind != Value::List) return;
        std::string text = std::to_string(uid);
        for (const Value& flag : flags->items) text += " " + flag.text;
        texts.push_back(std::move(text));
    };
    // Not .SILENT: each message's FETCH shows its flags after the change.
    std::string store = "UID STORE " + command.uids + (command.addFlag ? " +FLAGS (" : " -FLAGS (") + command.flag + ")";
    if (session.Run(store, &handlers) != Outcome::Ok) return 0;
    return FillSlots(session, texts, "messages");
}

}  // namespace

bool SearchUids(Session& session, const std::string& criteria, std::vector<long long>& uids) {
    uids.clear();
    Handlers handlers;
    handlers.untagged = [&uids](const Response& r) {
        if (r.Word() != "SEARCH") return;
        for (const Value& v : r.Values()) {
            long long uid = v.Number();
            if (uid > 0) uids.push_back(uid);
        }
    };
    // Criteria with bytes beyond ASCII are UTF-8 on the wire, each such
    // word a quoted string (an atom may not carry them).
    bool eightBit =
        std::any_of(criteria.begin(), criteria.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
    std::string command = "UID SEARCH " + criteria;
    if (eightBit) command = "UID SEARCH CHARSET UTF-8 " + QuoteEightBitWords(Utf8FromEngine(criteria));
    if (session.Run(command, &handlers) != Outcome::Ok) return false;
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return true;
}

std::string CompressUids(const std::vector<long long>& uids, size_t from, size_t count) {
    std::string out;
    size_t end = std::min(uids.size(), from + count);
    for (size_t i = from; i < end;) {
        size_t j = i;
        while (j + 1 < end && uids[j + 1] == uids[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(uids[i]);
        if (j > i) out += ":" + std::to_string(uids[j]);
        i = j + 1;
    }
    return out;
}

const Value* FetchItem(const std::vector<Value>& data, const char* name) {
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        if (data[i].IsAtom(name)) return &data[i + 1];
    return nullptr;
}

long long FetchUid(const std::vector<Value>& data) {
    const Value* uid = FetchItem(data, "UID");
    return uid != nullptr ? uid->Number() : -1;
}

int RunCommand(Session& session, const Command& command) {
    switch (command.verb) {
        case Verb::List: return RunList(session);
        case Verb::Status: return RunStatus(session, command);
        case Verb::Search: return RunSearch(session, command);
        case Verb::Headers: return RunHeaders(session, command);
        case Verb::Save:
        case Verb::SaveAll:
        case Verb::SaveNew: return RunSaving(session, command);
        case Verb::Dele: return RunDele(session, command);
        case Verb::Move: return RunMove(session, command);
        case Verb::Flag: return RunFlag(session, command);
    }
    return 0;
}

}  // namespace pelko::imap
