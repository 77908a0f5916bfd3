// ReadMail: decodes one saved mail file through PMIME for host languages and
// returns the result lines that its options select, in the options' order,
// with a placeholder line for each option word that matched nothing, then
// the body line and the attachment lines.
#include <cstring>
#include <string>
#include <vector>

#include "api/host_marshal.h"
#include "core/ascii.h"
#include "core/text.h"
#include "pelko_host.h"
#include "platform/file.h"
#include "codec/text_mode.h"

namespace {

using namespace pelko::host;

constexpr char kInvalidFile[] = "invalid file name";
// The option text holds at most this many words, and the selection at most
// this many lines; beyond them the call is refused before anything is
// written or after the decode, rather than growing without end.
constexpr size_t kMaxWords = 61;
constexpr size_t kMaxSelected = 257;
constexpr char kTooManyWords[] = "too many option words";
constexpr char kTooManyLines[] = "too many lines selected";
// A placeholder keeps at most this many bytes of its word.
constexpr size_t kPlaceholderMax = 127;

// The decode command: "get", unless the options name "nofile:" (the quick
// scan without attachment lines) or "nobody:" (without the body) first.
const char* DecodeCommand(const char* options) {
    for (const char* p = options; *p; ++p) {
        if (pelko::PrefixNoCase(p, "nofile:", 7)) return "quick2";
        if (pelko::PrefixNoCase(p, "nobody:", 7)) return "quick1";
    }
    return "get";
}

// The option words: each runs up to and including a ':'; the last runs to
// the end of the text, and an empty last word ends the list.
std::vector<std::string> SplitWords(const char* options) {
    std::vector<std::string> words;
    const char* p = options;
    while (*p) {
        const char* colon = std::strchr(p, ':');
        size_t length = colon ? static_cast<size_t>(colon - p) + 1 : std::strlen(p);
        words.emplace_back(p, length);
        p += length;
        if (words.size() > kMaxWords) break;  // refused by the caller
    }
    return words;
}

// The word as a placeholder line: up to its first ':', at most 127 bytes
// (never ending inside a Shift_JIS character), a leading 's' capitalised.
std::string Placeholder(const std::string& word) {
    size_t colon = word.find(':');
    size_t end = colon == std::string::npos ? word.size() : colon + 1;
    size_t length = 0;
    while (length < end) {
        size_t step = pelko::IsLeadByte(static_cast<unsigned char>(word[length])) && length + 1 < end ? 2 : 1;
        if (length + step > kPlaceholderMax) break;
        length += step;
    }
    std::string line = word.substr(0, length);
    if (!line.empty() && line[0] == 's') line[0] = 'S';
    return line;
}

// The output folder for an empty argument: the temporary folder without its
// trailing separator.
std::string DefaultFolder() {
    std::string temp = pelko::platform::TempFolder();
    if (temp.size() < 3 || temp.size() >= 512) temp = "/tmp/";
    temp.pop_back();
    return temp;
}

bool Readable(const char* name) {
    if (name[0] == '\0') return false;
    pelko::platform::File file(
        pelko::platform::OpenFile(name, pelko::platform::kAccessRead, pelko::platform::Disposition::OpenExisting));
    return file.valid();
}

}  // namespace

extern "C" PELKO_API PVARIANT PELKO_STDCALL ReadMail(PBSTR* mailFile, PBSTR* options, PBSTR* outputDir) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    const char* file = Arg(mailFile);
    if (!Readable(file)) return MessageVariant(kInvalidFile);
    const char* optionText = Arg(options);
    std::vector<std::string> words = SplitWords(optionText);
    if (words.size() > kMaxWords) return MessageVariant(kTooManyWords);
    std::string folder = Arg(outputDir);
    if (folder.empty()) folder = DefaultFolder();

    intptr_t results[PELKO_RESULT_SLOTS] = {};
    char error[kErrorBufferSize] = "";
    int count = PMIME(DecodeCommand(optionText), file, folder.c_str(), results, error);
    if (count <= 0) {
        PFreeArray(results);
        return MessageVariant(error);
    }
    const char* const* lines = reinterpret_cast<const char* const*>(results + 1);
    const size_t lineCount = static_cast<size_t>(results[0]);
    if (optionText[0] == '\0') return ResultArrayVariant(results);

    std::vector<std::string> placeholders;
    placeholders.reserve(words.size());  // selected pointers into them stay valid
    std::vector<const char*> selected;
    bool tooMany = false;
    auto select = [&](const char* line) {
        if (selected.size() >= kMaxSelected) tooMany = true;
        else selected.push_back(line);
    };
    for (const std::string& word : words) {
        // A word without a colon is compared with its terminating zero: it
        // matches only a line equal to it.
        size_t compared = word.back() == ':' ? word.size() : word.size() + 1;
        bool matched = false;
        for (size_t i = 0; i < lineCount; ++i) {
            if (lines[i] != nullptr && pelko::PrefixNoCase(lines[i], word.c_str(), compared)) {
                select(lines[i]);
                matched = true;
            }
        }
        if (!matched && !pelko::PrefixNoCase(word.c_str(), "nobody", 6)) {
            placeholders.push_back(Placeholder(word));
            select(placeholders.back().c_str());
        }
    }
    for (size_t i = 0; i < lineCount; ++i) {
        if (lines[i] != nullptr && pelko::PrefixNoCase(lines[i], "body:", 5)) {
            select(lines[i]);
            break;
        }
    }
    for (size_t i = 0; i < lineCount; ++i)
        if (lines[i] != nullptr && pelko::PrefixNoCase(lines[i], "file:", 5)) select(lines[i]);

    PVARIANT v = tooMany ? MessageVariant(kTooManyLines) : StringsVariant(selected.data(), selected.size());
    PFreeArray(results);
    return v;
}
