// PMIME: decodes one saved mail file into header lines, the body text and
// one line per attachment (writing the attachments under GET).
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "core/error_text.h"
#include "core/mapped_file.h"
#include "mime/decode_driver.h"
#include "pelko.h"
#include "platform/file.h"
#include "codec/text_mode.h"

namespace {

constexpr size_t kCommandLimit = 64;
constexpr size_t kFolderSize = 512;

// Each name in a slot of 12 bytes; the first one the command begins with
// accepts it.
constexpr char kCommands[][12] = {PELKO_MIME_GET, PELKO_MIME_GETNOF, PELKO_MIME_HEAD, PELKO_MIME_QUICK1,
                                  PELKO_MIME_QUICK2};

bool KnownCommand(const char* command) {
    for (const char* name : kCommands)
        if (pelko::StartsNoCase(command, name)) return true;
    return false;
}

int Refuse(char* error, const char* text) {
    pelko::SetErrorText(error, text);
    return 0;
}

bool IsFolder(const char* path) {
    return pelko::platform::GetPathKind(path) == pelko::platform::PathKind::Folder;
}

// The output folder followed by a separator, with its '>' or '<' prefix
// kept; false when the text names no folder or does not fit the buffer.
bool OutputFolder(const char* text, char* buffer) {
    std::memset(buffer, 0, kFolderSize);
    if (text == nullptr || text[0] == ' ') {
        std::string temp = pelko::platform::TempFolder();
        if (temp.size() < 3 || temp.size() >= kFolderSize) temp = "/tmp/";
        std::memcpy(buffer, temp.c_str(), temp.size());
        return true;
    }
    size_t length = std::strlen(text);
    if (length == 0 || length + 1 >= kFolderSize) return false;
    bool usable = IsFolder(text) || ((text[0] == '>' || text[0] == '<') && IsFolder(text + 1));
    if (!usable) return false;
    std::memcpy(buffer, text, length);
    buffer[length] = pelko::platform::kPathSeparator;
    return true;
}

}  // namespace

extern "C" PELKO_API int PMIME(const char* command, const char* mailFile, const char* outputDir,
                               intptr_t* resultArray, char* error) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    if (error == nullptr) return 0;
    if (command == nullptr || command[0] == '\0') return Refuse(error, "Invalid COMMAND field");
    if (mailFile == nullptr || mailFile[0] == '\0') return Refuse(error, "Invalid NAME field");
    if (resultArray == nullptr) return Refuse(error, "Invalid RETARRAY field");
    if (std::strlen(command) >= kCommandLimit || !KnownCommand(command))
        return Refuse(error, "Invalid COMMAND field");
    if (pelko::FileExists(mailFile) != 1) return Refuse(error, "File not exist");
    char folder[kFolderSize];
    if (!OutputFolder(outputDir, folder)) return Refuse(error, "Path is not Directory");

    error[0] = '\0';
    int count = pelko::DecodeMailFile(command, mailFile, folder, resultArray, error);
    resultArray[0] = count;
    return count;
}
