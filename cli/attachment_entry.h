// The --file argument of the send and batch commands as an entry of the
// engine's attachment field.
#ifndef PELKO_CLI_ATTACHMENT_ENTRY_H
#define PELKO_CLI_ATTACHMENT_ENTRY_H

#include <string>
#include <vector>

namespace pelko::cli {

// One attachment entry for the engine from PATH[|NAME[|TYPE]].  A path with
// bytes outside ASCII (UTF-8 on disk) is handed over as /proc/self/fd/N of a
// descriptor opened here (added to `opened`, for the caller to close), since
// the engine reads its fields as CP932; the name to show, which defaults to
// the path's last component, goes over in CP932.  False, with a message
// after `tool` on standard error, when such a path cannot be opened.
bool AttachmentEntry(const std::string& argument, const char* tool, std::vector<int>& opened,
                     std::string& entry);

}  // namespace pelko::cli

#endif
