// SendMailEx: hands one mail to the companion program, which sends it in the
// background, and returns as soon as the program runs.  The request file
// holds the sender field with its AUTH password: it is created exclusively,
// owner-only, and the companion removes it once read.
#include <cstring>
#include <string>

#include "api/host_marshal.h"
#include "core/text.h"
#include "core/unique_name.h"
#include "pelko_host.h"
#include "platform/file.h"
#include "platform/process.h"
#include "codec/text_mode.h"

namespace {

namespace platform = pelko::platform;

// The companion program under its interface name, searched on PATH on Linux
// and as CreateProcess searches on Windows (companion/), and its switch: "/d"
// removes the request file once it has been read.
constexpr char kCompanionProgram[] = "Mavlet.exe";
constexpr char kCompanionRemoveSwitch[] = "/d";

bool HasLineFeed(const char* text) { return std::strchr(text, '\n') != nullptr; }

// The first failing check's text, or null.  The six fields that line feeds
// separate in the request file must hold none: one would shift every later
// field (a subject could then name the attachments or the log file).
const char* CheckFields(const char* log, const char* server, const char* to, const char* from,
                        const char* subject, const char* files) {
    if (log[0] == '\0' || HasLineFeed(log)) return "Logfile name invalid";
    if (server[0] == '\0' || HasLineFeed(server)) return "Server name invalid";
    if (pelko::FindChar(to, '@') == nullptr || HasLineFeed(to)) return "To field invalid";
    if (from[0] == '\0' || HasLineFeed(from)) return "From field invalid";
    if (HasLineFeed(subject)) return "Subject field invalid";
    if (HasLineFeed(files)) return "Files field invalid";
    return nullptr;
}

}  // namespace

extern "C" PELKO_API PBSTR PELKO_STDCALL SendMailEx(PBSTR* logFile, PBSTR* server, PBSTR* to, PBSTR* from, PBSTR* subject,
                                      PBSTR* body, PBSTR* files) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    using pelko::host::Arg;
    using pelko::host::TextResult;
    const char* fields[] = {Arg(logFile), Arg(server), Arg(to), Arg(from), Arg(subject), Arg(files)};
    if (const char* why = CheckFields(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]))
        return TextResult(why);

    std::string folder = platform::TempFolder();
    char name[pelko::kUniqueNameSize];
    platform::File file(pelko::CreateUniqueFile(folder.c_str(), name));
    if (!file.valid()) return TextResult("cannot open temp file");

    std::string head;
    for (const char* field : fields) {
        head += field;
        head += '\n';
    }
    const char* bodyText = Arg(body);
    bool written = platform::WriteFile(file.get(), head.data(), head.size()) &&
                   platform::WriteFile(file.get(), bodyText, std::strlen(bodyText));
    file.reset();
    if (!written) {
        platform::DeleteFile(name);
        return TextResult("cannot write temp file");
    }
    if (!platform::StartDetached({kCompanionProgram, kCompanionRemoveSwitch, name})) {
        platform::DeleteFile(name);
        return TextResult("Mavlet.exe cannot start");
    }
    return TextResult("");
}
