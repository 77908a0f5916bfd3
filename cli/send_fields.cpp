// The sender and attachment fields of the send and batch commands.
#include "cli/send_fields.h"

#include <strings.h>

#include <cstdio>

#include "cli/terminal_text.h"
#include "platform/charset_converter.h"

namespace pelko::cli {

namespace {

// Splits at the first two bars: "docs/a.pdf|Report.pdf|application/pdf" gives path, name and type.
// A further bar stays in the type.
bool AttachmentEntry(const std::string& argument, const char* tool, std::string& entry) {
    std::string path = argument, name, type;
    size_t bar = argument.find('|');
    if (bar != std::string::npos) {
        path = argument.substr(0, bar);
        name = argument.substr(bar + 1);
        size_t second = name.find('|');
        if (second != std::string::npos) {
            type = name.substr(second + 1);
            name.resize(second);
        }
    }
    // Covers both a missing name and an empty one: "docs/a.pdf" and "docs/a.pdf||text/plain" are
    // both shown as "a.pdf".
    if (name.empty()) {
        size_t slash = path.find_last_of('/');
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    std::string engineName;
    if (!ToEngineText(tool, "the attachment name", name, engineName)) return false;
    entry = PathForEngine(path) + "|" + engineName;
    if (!type.empty()) entry += "|" + type;
    return true;
}

}  // namespace

namespace {
// Shared by FitsCharset and OutgoingCharsetEntry. SetOutgoingCharset must run before texts are
// converted, since FitsCharset accepts everything while this is empty.
std::string outgoingCharset;

bool IsJapaneseCharset(const std::string& charset) {
    return strcasecmp(charset.c_str(), "iso-2022-jp") == 0 || strcasecmp(charset.c_str(), "shift_jis") == 0 ||
           strcasecmp(charset.c_str(), "euc-jp") == 0;
}

// False, with `problem` set, when `text` does not convert to the charset whole.
bool FitsCharset(const std::string& text, std::string& problem) {
    if (outgoingCharset.empty()) return true;
    std::string converted;
    // The converted text is thrown away: this is only a test, and the Japanese charsets are all
    // tested through Shift_JIS.
    if (IsJapaneseCharset(outgoingCharset)) return Utf8ToSjisStrict(text, converted, problem);
    platform::CharsetConverter converter(outgoingCharset.c_str(), "UTF-8");
    const char* in = text.data();
    size_t left = text.size();
    bool inexact = false;
    // Reaching the end is not enough: a conversion flagged inexact is refused as well.
    if (converter.Valid() && converter.Convert(in, left, converted, &inexact) ==
                                 platform::CharsetConverter::Stop::Done && !inexact)
        return true;
    problem = converter.Valid() ? "text that " + outgoingCharset + " cannot hold, from offset " +
                                      std::to_string(in - text.data())
                                : "text for " + outgoingCharset + ", a charset this system does not know";
    return false;
}
}  // namespace

void SetOutgoingCharset(const std::string& charset) { outgoingCharset = charset; }

std::string OutgoingCharsetEntry() {
    // The leading tab lets the entry be appended straight to a recipient field that already has
    // content.
    return outgoingCharset.empty() ? std::string() : "\t>content-type: text/plain; charset=" + outgoingCharset;
}

bool ToEngineText(const char* tool, const char* what, const std::string& text, std::string& out) {
    std::string problem;
    // The charset test runs only after the engine conversion has succeeded, so problem describes
    // the first check that failed. Use out only when the result is true.
    if (EngineFromUtf8Strict(text, out, problem) && FitsCharset(text, problem)) return true;
    std::fprintf(stderr, "%s: %s holds %s\n", tool, what, problem.c_str());
    return false;
}

bool EngineSender(const char* tool, const std::string& from, const std::string& user,
                  const char* password, const std::string& mechanism, std::string& sender) {
    // A sender that does not convert returns here, before the password is put into the string.
    if (!ToEngineText(tool, "--from", from, sender)) return false;
    if (!user.empty()) {
        // User "bob" with mechanism "plain" appends a tab, "bob:PASSWORD", a tab and "plain". A
        // null password is written as an empty one.
        sender += "\t" + user + ":" + (password ? password : "");
        if (!mechanism.empty()) sender += "\t" + mechanism;
    }
    return true;
}

bool AttachmentField(const std::vector<std::string>& files, const char* tool, std::string& field) {
    for (const std::string& file : files) {
        std::string entry;
        // Entries added before the failing one stay in field, so the caller must not use it after
        // false.
        if (!AttachmentEntry(file, tool, entry)) return false;
        field += (field.empty() ? "" : "\t") + entry;
    }
    return true;
}

}  // namespace pelko::cli
