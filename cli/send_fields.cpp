// The sender and attachment fields of the send and batch commands.
#include "cli/send_fields.h"

#include <cstdio>

#include "cli/terminal_text.h"

namespace pelko::cli {

namespace {

// Splits PATH|NAME|TYPE at the first two bars. With "mail/a.txt||text/plain", name first becomes
// "|text/plain"; its bar at 0 gives the type and leaves name empty, so the path's last component
// fills in and the entry is "mail/a.txt|a.txt|text/plain".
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

bool ToEngineText(const char* tool, const char* what, const std::string& text, std::string& out) {
    std::string problem;
    // On failure out has still been written, with the lost characters replaced, so it may be used
    // only after true.
    if (Utf8ToSjisStrict(text, out, problem)) return true;
    std::fprintf(stderr, "%s: %s holds %s\n", tool, what, problem.c_str());
    return false;
}

bool EngineSender(const char* tool, const std::string& from, const std::string& user,
                  const char* password, const std::string& mechanism, std::string& sender) {
    if (!ToEngineText(tool, "--from", from, sender)) return false;
    if (!user.empty()) {
        // A null password is written as an empty one; the colon after the user stays either way.
        sender += "\t" + user + ":" + (password ? password : "");
        if (!mechanism.empty()) sender += "\t" + mechanism;
    }
    return true;
}

bool AttachmentField(const std::vector<std::string>& files, const char* tool, std::string& field) {
    for (const std::string& file : files) {
        std::string entry;
        if (!AttachmentEntry(file, tool, entry)) return false;
        // A tab goes in front once field holds text. When a later file fails, the earlier entries
        // are still in field.
        field += (field.empty() ? "" : "\t") + entry;
    }
    return true;
}

}  // namespace pelko::cli
