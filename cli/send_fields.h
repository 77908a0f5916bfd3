// The fields that the send and batch commands hand to the engine alike: text
// converted to CP932 without loss, the sender with its AUTH part, and the
// attachment list.
#ifndef PELKO_CLI_SEND_FIELDS_H
#define PELKO_CLI_SEND_FIELDS_H

#include <string>
#include <vector>

namespace pelko::cli {

// `text` (UTF-8) in CP932 for the engine; false, with "TOOL: WHAT holds ..."
// naming the first character CP932 cannot hold on standard error, when a
// character would be lost.  Nothing is ever sent as '?'.
bool ToEngineText(const char* tool, const char* what, const std::string& text, std::string& out);

// The engine's sender field: `from` in CP932, and with a `user` the AUTH
// part "TAB user:password[TAB mechanism]".  The caller wipes it after use.
// False (message on standard error) when `from` does not convert.
bool EngineSender(const char* tool, const std::string& from, const std::string& user,
                  const char* password, const std::string& mechanism, std::string& sender);

// The engine's attachment field from --file arguments PATH[|NAME[|TYPE]],
// joined by tabs.  The path goes over in the engine's CP932 (the engine
// names files in CP932 and converts them to the file system's UTF-8); the
// name to show, which defaults to the path's last component, in CP932 too.
// False, with a message after `tool` on standard error, when a name does
// not convert.
bool AttachmentField(const std::vector<std::string>& files, const char* tool, std::string& field);

}  // namespace pelko::cli

#endif
