// The fields that the send and batch commands hand to the engine alike: text
// converted to CP932 without loss, the sender with its AUTH part, and the
// attachment list.
#ifndef PELKO_CLI_SEND_FIELDS_H
#define PELKO_CLI_SEND_FIELDS_H

#include <string>
#include <vector>

namespace pelko::cli {

// --charset: the charset the mail goes out in.  Without it the engine
// chooses (text that is all ASCII as it is, other text as UTF-8); with it
// the mail is written in that charset (iso-2022-jp: the Japanese form), and
// every text must convert to it whole.
void SetOutgoingCharset(const std::string& charset);
// The recipient-field entry that asks the engine for that charset
// ("\t>content-type: text/plain; charset=..."), empty without --charset.
std::string OutgoingCharsetEntry();

// `text` (UTF-8) for the engine; false, with "TOOL: WHAT holds ..." naming
// the first byte that is not UTF-8, or the first character the --charset
// cannot hold, on standard error.  Nothing is ever sent as '?'.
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
