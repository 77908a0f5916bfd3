// The sender and attachment fields of the send and batch commands.
#include "cli/send_fields.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/terminal_text.h"

namespace pelko::cli {

namespace {

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

bool AttachmentEntry(const std::string& argument, const char* tool, std::vector<int>& opened,
                     std::string& entry) {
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
    if (!IsAscii(path)) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "%s: cannot open %s\n", tool, path.c_str());
            return false;
        }
        opened.push_back(fd);
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    entry = path + "|" + Utf8ToSjis(name);
    if (!type.empty()) entry += "|" + type;
    return true;
}

}  // namespace

std::string EngineSender(const std::string& from, const std::string& user, const std::string& mechanism) {
    std::string sender = Utf8ToSjis(from);
    if (!user.empty()) {
        const char* password = std::getenv("PELKO_SMTP_PASSWORD");
        sender += "\t" + user + ":" + (password ? password : "");
        if (!mechanism.empty()) sender += "\t" + mechanism;
    }
    return sender;
}

bool AttachmentField(const std::vector<std::string>& files, const char* tool, std::vector<int>& opened,
                     std::string& field) {
    for (const std::string& file : files) {
        std::string entry;
        if (!AttachmentEntry(file, tool, opened, entry)) return false;
        field += (field.empty() ? "" : "\t") + entry;
    }
    return true;
}

}  // namespace pelko::cli
