// The fields that the send and batch commands hand to the engine alike: the
// sender with its AUTH part, and the attachment list.
#ifndef PELKO_CLI_SEND_FIELDS_H
#define PELKO_CLI_SEND_FIELDS_H

#include <string>
#include <vector>

namespace pelko::cli {

// The engine's sender field: `from` in CP932, and with a `user` the AUTH
// part "TAB user:password[TAB mechanism]", the password taken from the
// environment variable PELKO_SMTP_PASSWORD.  The caller wipes it after use.
std::string EngineSender(const std::string& from, const std::string& user, const std::string& mechanism);

// The engine's attachment field from --file arguments PATH[|NAME[|TYPE]],
// joined by tabs.  A path with bytes outside ASCII (UTF-8 on disk) is handed
// over as /proc/self/fd/N of a descriptor opened here (added to `opened`, for
// the caller to close), since the engine reads its fields as CP932; the name
// to show, which defaults to the path's last component, goes over in CP932.
// False, with a message after `tool` on standard error, when such a path
// cannot be opened.
bool AttachmentField(const std::vector<std::string>& files, const char* tool, std::vector<int>& opened,
                     std::string& field);

}  // namespace pelko::cli

#endif
