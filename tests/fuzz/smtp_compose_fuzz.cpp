// Fuzzes the composer's encoders: the subject and address words and the
// single-part message, under each body mode.  What they give must be fit
// for the wire: no bare CR or LF, head texts that no caller byte can end
// early, and message text in DATA form (no line that starts with a single
// '.').  Input: one byte choosing the content type, then NUL-separated
// subject, address and body; with the first byte's high bit set, the text
// of the content-type option comes first, as its own NUL-ended field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "smtp/mail_composer.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Every CR is followed by LF, every LF follows a CR; with `head`, every line
// break is followed by a blank (a fold), otherwise a line that starts with
// '.' starts with "..".
void CheckLines(const char* text, bool head) {
    size_t length = std::strlen(text);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\r') Check(i + 1 < length && text[i + 1] == '\n');
        if (text[i] == '\n') Check(i > 0 && text[i - 1] == '\r');
        bool lineStart = i == 0 || text[i - 1] == '\n';
        if (!lineStart) continue;
        if (head && i > 0) Check(text[i] == ' ' || text[i] == '\t');
        if (!head && text[i] == '.') Check(i + 1 < length && text[i + 1] == '.');
    }
}

const char* const kOptions[] = {
    nullptr,
    ": text/plain; charset=iso-8859-1",
    ": text/html; charset=utf-8",
    ": text/plain; charset=iso-2022-jp",
    ": text/plain; charset=shift_jis",
    ": text/plain; charset=\"UTF-8\"; format=flowed",
};
const char* const kContentTypeLines[] = {
    nullptr,
    "Content-Type: text/html; charset=utf-8",
    "Content-Type: multipart/alternative; boundary=\"b1\"",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool ownOption = (data[0] & 0x80) != 0;
    const char* line = kContentTypeLines[(data[0] & 0x7f) / 6 % 3];
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> fields;
    size_t at = 0;
    const int count = ownOption ? 4 : 3;
    for (int i = 0; i < count; ++i) {
        size_t end = i < count - 1 ? input.find('\0', at) : std::string::npos;
        if (end == std::string::npos) end = input.size();
        fields.push_back(input.substr(at, end - at));
        at = end < input.size() ? end + 1 : end;
    }

    pelko::MailComposer composer;
    if (ownOption) {
        composer.SetContentType(fields[0].c_str());  // a refusal leaves the defaults
        fields.erase(fields.begin());
    } else {
        Check(composer.SetContentType(kOptions[data[0] % 6]) == 1);
    }
    char* subject = composer.EncodeSubject(fields[0].c_str());
    CheckLines(subject, true);
    delete[] subject;
    char* address = composer.EncodeAddress(fields[1].c_str());
    CheckLines(address, true);
    delete[] address;
    // The body keeps its NULs out: callers hand a zero-terminated text.
    char* body = composer.ComposeBody(fields[2].c_str(), line);
    CheckLines(body, false);
    delete[] body;
    return 0;
}
