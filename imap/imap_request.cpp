#include "imap/imap_request.h"

#include <cctype>
#include <cstring>

#include "core/ascii.h"
#include "imap/imap_response.h"

namespace pelko::imap {

namespace {

// A UID set beyond this length is refused: no real request needs one, and
// it would only make a long line.
constexpr size_t kUidSetLimit = 4000;

struct VerbEntry {
    const char* word;
    Verb verb;
};

constexpr VerbEntry kVerbs[] = {
    {"LIST", Verb::List},       {"STATUS", Verb::Status},   {"SEARCH", Verb::Search},
    {"HEADERS", Verb::Headers}, {"SAVE", Verb::Save},       {"SAVEALL", Verb::SaveAll},
    {"SAVENEW", Verb::SaveNew}, {"DELE", Verb::Dele},       {"MOVE", Verb::Move},
    {"FLAG", Verb::Flag},
};

void SkipBlanks(const char*& p) {
    while (*p == ' ') ++p;
}

// The next argument: a quoted name (no quote inside) or a word.  False
// when there is none or a quote is not closed.
bool NextArgument(const char*& p, std::string& out) {
    SkipBlanks(p);
    out.clear();
    if (*p == '\0') return false;
    if (*p == '"') {
        const char* close = std::strchr(p + 1, '"');
        if (close == nullptr) return false;
        out.assign(p + 1, close);
        p = close + 1;
        return *p == '\0' || *p == ' ';
    }
    const char* end = p;
    while (*end != '\0' && *end != ' ') ++end;
    out.assign(p, end);
    p = end;
    return true;
}

// A flag: "\Seen" and the other system flags, or a keyword; atom
// characters only, so it can never end the command or open a list.
bool IsFlag(const std::string& flag) {
    size_t start = !flag.empty() && flag[0] == '\\' ? 1 : 0;
    if (flag.size() <= start || flag.size() > 200) return false;
    for (size_t i = start; i < flag.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(flag[i]);
        if (c <= 32 || c >= 127 || std::strchr("(){%*\"\\]", c) != nullptr) return false;
    }
    return true;
}

bool HasControl(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
    return false;
}

}  // namespace

bool IsUidSet(const std::string& text) {
    if (text.empty() || text.size() > kUidSetLimit) return false;
    bool needNumber = true;  // at the start and after ',' or ':'
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '*' || (c >= '1' && c <= '9')) {
            if (!needNumber) return false;
            if (c != '*')
                while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) ++i;
            needNumber = false;
        } else if ((c == ',' || c == ':') && !needNumber) {
            needNumber = true;
        } else {
            return false;
        }
    }
    return !needNumber;
}

bool ParseCommand(const char* text, Command& out, const char** why) {
    *why = "Invalid COMMAND field";
    out = Command{};
    if (text == nullptr) return false;
    const char* p = text;
    SkipBlanks(p);
    const char* end = p;
    while (*end != '\0' && *end != ' ') ++end;
    const VerbEntry* found = nullptr;
    for (const VerbEntry& entry : kVerbs)
        if (EqualNoCase(p, static_cast<size_t>(end - p), entry.word)) found = &entry;
    if (found == nullptr) return false;
    out.verb = found->verb;
    p = end;
    // A line break or other control byte in any argument would end the
    // command on the wire: refused before anything is sent.
    if (HasControl(text)) return false;
    if (out.verb == Verb::List) {
        SkipBlanks(p);
        return *p == '\0';
    }
    if (!NextArgument(p, out.mailbox) || out.mailbox.empty()) {
        *why = "Invalid MAILBOX in COMMAND field";
        return false;
    }
    std::string word;
    switch (out.verb) {
        case Verb::Status:
        case Verb::SaveAll:
        case Verb::SaveNew:
            break;
        case Verb::Search:
            SkipBlanks(p);
            out.criteria = p;
            while (!out.criteria.empty() && out.criteria.back() == ' ') out.criteria.pop_back();
            // Criteria ending in "{n}" would announce a literal that never
            // follows.
            if (out.criteria.empty() || TrailingLiteralSize(out.criteria) != -1) return false;
            return true;
        case Verb::Headers:
            if (!NextArgument(p, out.uids)) return true;
            if (!IsUidSet(out.uids)) return false;
            break;
        case Verb::Save:
        case Verb::Dele:
        case Verb::Move:
        case Verb::Flag:
            if (!NextArgument(p, out.uids) || !IsUidSet(out.uids)) return false;
            if (out.verb == Verb::Move && (!NextArgument(p, out.target) || out.target.empty())) {
                *why = "Invalid MAILBOX in COMMAND field";
                return false;
            }
            if (out.verb == Verb::Flag) {
                if (!NextArgument(p, word) || (word[0] != '+' && word[0] != '-')) return false;
                out.addFlag = word[0] == '+';
                out.flag = word.substr(1);
                if (!IsFlag(out.flag)) return false;
            }
            break;
        case Verb::List:
            break;
    }
    SkipBlanks(p);
    return *p == '\0';
}

}  // namespace pelko::imap
