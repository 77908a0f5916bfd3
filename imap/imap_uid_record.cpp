/*
 * Remembers, per mailbox, how far saving has come, in a small text file read and rewritten as a
 * whole. ReadUidMark looks a mailbox up; WriteUidMark puts its new line first, copies the other
 * mailboxes' lines behind it and swaps the file in by renaming.
 */
#include "imap/imap_uid_record.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/file.h"

namespace pelko::imap {

namespace {

// A record larger than this is not one this engine wrote: it is ignored.
constexpr long kRecordLimit = 1 << 20;

// No separator is added: "mail/" gives "mail/.uid".
std::string RecordPath(const char* folder) { return std::string(folder) + ".uid"; }

// The record's lines; empty when it is missing or unreadable.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    platform::File file(platform::OpenFile(path.c_str(), platform::kAccessRead, platform::Disposition::OpenExisting));
    if (!file.valid() || !platform::IsPlainFile(file.get())) return lines;
    std::string text;
    char block[8192];
    long n;
    while ((n = platform::ReadFile(file.get(), block, sizeof block)) > 0) {
        text.append(block, static_cast<size_t>(n));
        // `lines` is still empty here, so an oversized record counts as none.
        if (static_cast<long>(text.size()) > kRecordLimit) return lines;
    }
    size_t p = 0;
    while (p < text.size()) {
        size_t lf = text.find('\n', p);
        size_t end = lf == std::string::npos ? text.size() : lf;
        std::string line = text.substr(p, end - p);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        p = end + 1;
    }
    return lines;
}

// Reads "UIDVALIDITY UID NAME"; false for another line.
bool ParseLine(const std::string& line, UidMark& mark, std::string& name) {
    char* end = nullptr;
    // Without digits strtoll leaves `end` at the start of the text, so a line such as "abc" fails
    // the blank test.
    mark.uidValidity = std::strtoll(line.c_str(), &end, 10);
    if (end == nullptr || *end != ' ') return false;
    mark.lastUid = std::strtoll(end + 1, &end, 10);
    if (end == nullptr || *end != ' ') return false;
    // The name is all that follows the second blank, so blanks in it survive: "1700000001 42 Sent
    // Items" gives "Sent Items".
    name = end + 1;
    return true;
}

}  // namespace

UidMark ReadUidMark(const char* folder, const std::string& mailbox) {
    for (const std::string& line : ReadLines(RecordPath(folder))) {
        UidMark mark;
        std::string name;
        if (ParseLine(line, mark, name) && name == mailbox) return mark;
    }
    return UidMark{};
}

bool WriteUidMark(const char* folder, const std::string& mailbox, const UidMark& mark) {
    const std::string path = RecordPath(folder);
    std::string text;
    char own[64];
    std::snprintf(own, sizeof own, "%lld %lld ", mark.uidValidity, mark.lastUid);
    text += own + mailbox + "\r\n";
    for (const std::string& line : ReadLines(path)) {
        UidMark other;
        std::string name;
        // Lines that do not parse are dropped here, as is every old line of this mailbox.
        if (ParseLine(line, other, name) && name != mailbox) text += line + "\r\n";
    }
    const std::string temporary = path + ".part";
    // Removes a leftover of an interrupted write, which would make the exclusive creation fail.
    platform::DeleteFile(temporary.c_str());
    platform::File file(platform::CreateExclusive(temporary.c_str()));
    if (!file.valid()) return false;
    bool written = platform::WriteFile(file.get(), text.data(), text.size());
    // Closed before the rename, since Windows may refuse to rename an open file.
    file.reset();
    // On failure only the temporary file goes; the old record has not been touched.
    if (!written || !platform::RenameFile(temporary.c_str(), path.c_str())) {
        platform::DeleteFile(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace pelko::imap
