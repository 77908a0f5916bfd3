// Sorting a folder of saved mail.  Every file is scanned once with the
// quick scan (header lines only, or with the first part's text and the
// attached names when the key or the filter asks for "Body:" or "File:");
// the key text of each kept file is converted to wide characters and case
// folded once, so that the sort itself moves pointers and compares
// prepared texts only.
#include "mime/sort_mail.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/ascii.h"
#include "core/path_text.h"
#include "core/text.h"
#include "mime/decode_driver.h"
#include "mime/result_strings.h"
#include "pelko.h"
#include "platform/collation.h"
#include "platform/directory.h"

namespace pelko {

namespace {

constexpr int kResultSlots = 257;

// "Body:" and "File:" lines exist only in the fuller quick scan.  The '*'
// forms ("Body*", "File*:") compare the same four letters, so they ask for
// it too.
bool NeedsBodyLines(const char* text) {
    for (const char* word : {"body:", "file:", "body*", "file*"})
        if (StartsNoCase(text, word)) return true;
    return false;
}

// The result strings of one scan, released however the scan of the file
// ends.
class ScanResults {
public:
    ScanResults() { std::memset(slots_, 0, sizeof slots_); }
    ~ScanResults() { ReleaseResults(slots_); }
    ScanResults(const ScanResults&) = delete;
    ScanResults& operator=(const ScanResults&) = delete;

    intptr_t* slots() { return slots_; }
    // The lines in order, up to the first empty one.
    template <class Visit>
    void ForEachLine(Visit visit) const {
        const int count = static_cast<int>(slots_[0]);
        for (int i = 1; i <= count && i < kResultSlots; ++i) {
            const char* text = reinterpret_cast<const char*>(slots_[i]);
            if (text == nullptr || text[0] == '\0') return;
            if (!visit(std::string_view(text))) return;
        }
    }

private:
    intptr_t slots_[kResultSlots];
};

// The header filter "Name:=text" (keep files with a Name line holding the
// text) or "Name:!text" (keep files where some Name line lacks it, or that
// have none).  "Name*:" matches every line that begins with Name.
class HeaderFilter {
public:
    HeaderFilter(const char* filter, const platform::WideText& wide) {
        const char* colon = FindChar(filter, ':');
        if (colon == nullptr) return;
        active_ = true;
        name_ = filter;
        nameLength_ = static_cast<size_t>(colon - filter) + 1;
        if (colon > filter && colon[-1] == '*') nameLength_ -= 2;
        op_ = colon[1];
        text_ = wide.Convert(op_ != '\0' ? colon + 2 : "");
        platform::UpperCaseWide(text_);
    }

    bool active() const { return active_; }

    bool Keeps(const ScanResults& results, const platform::WideText& wide) const {
        bool qualified = false;
        int decision = -1;  // -1 none yet, 0 drop, 1 keep
        results.ForEachLine([&](std::string_view line) {
            if (!SjisBeginsNoCase(line.data(), line.size(), name_, nameLength_)) return true;
            qualified = true;
            bool holds = text_.empty();
            if (!holds) {
                std::wstring rest = wide.Convert(line.substr(nameLength_));
                platform::UpperCaseWide(rest);
                holds = rest.find(text_) != std::wstring::npos;
            }
            if (holds && op_ == '=') decision = 1;
            if (!holds && op_ == '!') decision = 1;
            return decision < 0;
        });
        if (decision >= 0) return decision == 1;
        return !qualified && op_ == '!';
    }

private:
    bool active_ = false;
    const char* name_ = "";
    size_t nameLength_ = 0;
    char op_ = 0;
    std::wstring text_;
};

struct Entry {
    std::string name;
    std::wstring key;  // prepared for the comparison
    platform::FileIdentity identity;
};

}  // namespace

std::vector<std::string> SortMailFolder(const char* folder, const char* key, unsigned flags,
                                        const char* filter, bool remove) {
    if (folder == nullptr) folder = "";
    if (key == nullptr) key = "";
    if (filter == nullptr) filter = "";

    const platform::WideText wide;
    const HeaderFilter headerFilter(filter, wide);
    // A '*' anywhere in the key makes the compared prefix one shorter.
    size_t keyLength = std::strlen(key);
    if (keyLength > 0 && std::strchr(key, '*') != nullptr) --keyLength;
    const bool withCase = (flags & kSortWithCase) != 0;
    const bool fullScan = NeedsBodyLines(key) || NeedsBodyLines(filter);
    const char* command = fullScan ? "QUICK2" : "QUICK1";

    std::string base = folder;
    if (!base.empty()) base += SeparatorAfter(folder);

    std::vector<Entry> entries;
    for (std::string& name : platform::ListPlainFiles(folder)) {
        const std::string path = base + name;
        Entry entry;
        // Taken before the scan: a file that changes from here on is not
        // the file that was selected, and is never deleted.  The fuller scan
        // reads a missing file as an empty mail, so it needs the check too;
        // the header scan drops a file that has gone by itself.
        if ((remove || fullScan) && !platform::GetFileIdentity(path.c_str(), entry.identity)) continue;
        ScanResults results;
        char error[PELKO_ERROR_SIZE] = "";
        if (QuickScan(command, path.c_str(), results.slots(), error) <= 0) continue;
        if (headerFilter.active() && !headerFilter.Keeps(results, wide)) continue;
        if (keyLength > 0) {
            results.ForEachLine([&](std::string_view line) {
                if (!SjisBeginsNoCase(line.data(), line.size(), key, keyLength)) return true;
                entry.key = wide.Convert(line);
                return false;
            });
            if (!withCase) platform::UpperCaseWide(entry.key);
        }
        entry.name = std::move(name);
        entries.push_back(std::move(entry));
    }

    std::vector<Entry*> order;
    order.reserve(entries.size());
    for (Entry& entry : entries) order.push_back(&entry);
    if (keyLength > 0) {
        const int sign = (flags & kSortDescending) ? -1 : 1;
        QuickSortRanges(order, [sign](const Entry* a, const Entry* b) {
            if (a == b) return 0;
            const int order = platform::CollateWide(a->key, b->key);
            return sign * ((order > 0) - (order < 0));
        });
    }

    std::vector<std::string> names;
    names.reserve(order.size());
    for (Entry* entry : order) {
        if (remove && !platform::DeleteIfUnchanged((base + entry->name).c_str(), entry->identity)) continue;
        names.push_back(std::move(entry->name));
    }
    return names;
}

}  // namespace pelko
