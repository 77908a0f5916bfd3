#include "smtp/smtp_capabilities.h"

#include <cstdlib>
#include <cstring>

#include "core/ascii.h"

namespace pelko {

namespace {

// The keyword at `text` is `word`, followed by the end or a blank (or '='
// when `equals`).
const char* Keyword(const char* text, const char* word, bool equals = false) {
    size_t n = std::strlen(word);
    if (!PrefixNoCase(text, word, n)) return nullptr;
    char next = text[n];
    if (next == 0) return text + n;
    if (next == ' ' || next == '\t' || (equals && next == '=')) return text + n + 1;
    return nullptr;
}

constexpr size_t kAuthListMax = 1024;  // mechanism words kept

}  // namespace

void SmtpCapabilities::ReadLine(const char* line) {
    if (std::strlen(line) < 4 || std::strncmp(line, "250", 3) != 0 || (line[3] != '-' && line[3] != ' '))
        return;
    const char* text = line + 4;
    if (const char* rest = Keyword(text, "AUTH", true)) {
        // A server may announce AUTH twice (both forms): the words add up,
        // within kAuthListMax characters.
        if (!auth.empty() && auth.size() < kAuthListMax) auth += ' ';
        if (auth.size() < kAuthListMax) auth.append(rest, strnlen(rest, kAuthListMax - auth.size()));
    } else if (Keyword(text, "STARTTLS")) {
        startTls = true;
    } else if (Keyword(text, "PIPELINING")) {
        pipelining = true;
    } else if (const char* rest = Keyword(text, "SIZE")) {
        size = true;
        // The limit is decimal digits; anything else (or 0) is no limit.
        char* end = nullptr;
        long long value = std::strtoll(rest, &end, 10);
        sizeLimit = value > 0 && end != rest ? value : 0;
    } else if (Keyword(text, "SMTPUTF8")) {
        smtpUtf8 = true;
    } else if (Keyword(text, "8BITMIME")) {
        eightBitMime = true;
    }
}

}  // namespace pelko
