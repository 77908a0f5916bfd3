#include "pop3/pop3_request.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "core/path_text.h"
#include "core/text.h"
#include "pelko.h"
#include "platform/file.h"
#include "pop3/pop3_identifier_name.h"

namespace pelko::pop3 {

namespace {

// The DELU identifier list: every identifier up to the 64th must decode into
// the 256-byte buffer; the ones after it are ignored, as DELU ignores them.
bool DeluIdentifiersFit(const char* list) {
    const char* p = list;
    for (int count = 0; count < kMaxDeluIdentifiers; ++count) {
        const char* comma = std::strchr(p, ',');
        size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        if (DecodedIdentifierLength(p, length) >= kIdentifierSize) return false;
        if (comma == nullptr) break;
        p = comma + 1;
    }
    return true;
}

}  // namespace

Keyword LookupKeyword(const char* command) {
    if (command == nullptr) return Keyword::None;
    for (const CommandEntry& entry : kCommandTable) {
        const WordMatch match = MatchWord(command, entry.word);
        if (match == WordMatch::Space || (match != WordMatch::No && entry.argument != Argument::Required))
            return entry.keyword;
    }
    return Keyword::None;
}

int DecimalValue(const char* text) {
    if (text == nullptr) return 0;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX) {
            value = static_cast<long long>(INT_MAX) + 1;
            break;
        }
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool ValidateCommand(const char* command, const char** why) {
    const char* invalid = "Invalid COMMAND field";
    if (why) *why = invalid;
    if (command == nullptr || *command == '\0') return false;
    Keyword keyword = LookupKeyword(command);
    switch (keyword) {
        case Keyword::None:
            return false;
        case Keyword::SaveRange:
        case Keyword::SavdRange:
        case Keyword::DeleRange: {
            const char* numbers = command + kArgumentOffset;
            int first = DecimalValue(numbers);
            if (first < 1) return false;
            const char* dash = std::strchr(numbers, '-');
            if (dash != nullptr && DecimalValue(dash + 1) < first) return false;
            return true;
        }
        case Keyword::DeluList:
            // The identifiers are matched against the server's listing, never
            // sent; a line break in one still marks the request as malformed.
            if (HasLineBreak(command)) return false;
            if (!DeluIdentifiersFit(command + kArgumentOffset)) {
                if (why) *why = "DELU identifier longer than 255 bytes";
                return false;
            }
            return true;
        default:
            return true;
    }
}

MessageRange ListingRange(const char* command) {
    MessageRange range;
    if (command == nullptr || std::strlen(command) < kArgumentOffset || command[kArgumentOffset - 1] != ' ')
        return range;
    range.first = DecimalValue(command + kArgumentOffset);
    const char* dash = std::strchr(command + kArgumentOffset, '-');
    range.last = dash ? DecimalValue(dash + 1) : 0;
    // A negative first number ("LIST -3") reads as "not given": the range
    // then runs from message 1, never through numbers the server cannot know.
    if (range.first < 0) range.first = 0;
    if (range.last < 0) range.last = 0;
    return range;
}

MessageRange SaveRange(const char* command) {
    MessageRange range;
    if (command == nullptr || std::strlen(command) < kArgumentOffset) return range;
    range.first = DecimalValue(command + kArgumentOffset);
    const char* dash = std::strchr(command + kArgumentOffset, '-');
    range.last = dash ? DecimalValue(dash + 1) : 0;
    if (range.last == 0) range.last = range.first;
    return range;
}

bool ParseServerField(const char* server, ServerAddress* out, int plainPort, int tlsPort) {
    *out = ServerAddress{};
    out->port = plainPort;
    if (server == nullptr) return true;
    const net::ServerFieldDefaults kDefaults{plainPort, plainPort, tlsPort, 120, false};
    net::ServerField field;
    const bool ok = net::ReadServerField(server, kDefaults, &field);
    std::memcpy(out->host, field.host, sizeof out->host);
    out->port = field.port;
    out->timeoutSeconds = field.timeout;
    out->tls = field.tls;
    out->error = field.error;
    return ok;
}

UserField SplitUserField(const char* user) {
    UserField field;
    field.name = user ? user : "";
    const char* tab = std::strchr(field.name, '\t');
    field.nameLength = tab ? static_cast<size_t>(tab - field.name) : std::strlen(field.name);
    while (tab != nullptr) {
        const char* option = tab + 1;
        tab = std::strchr(option, '\t');
        const size_t length = tab ? static_cast<size_t>(tab - option) : std::strlen(option);
        if (length > 0 && (option[0] < '0' || option[0] > '9')) {
            field.mechanism = sasl::ParseMechanism(option, length);
            field.badMechanism = field.mechanism == sasl::Mechanism::Unknown;
            continue;
        }
        // The procedure's address as a decimal number: the interface through
        // which C callers hand PPOP3 their progress procedure.
        unsigned long long address = std::strtoull(option, nullptr, 10);
        field.progress = reinterpret_cast<ProgressProc>(static_cast<uintptr_t>(address));
    }
    return field;
}

PasswordField SplitPasswordField(const char* password) {
    PasswordField field;
    field.secret = password ? password : "";
    if (field.secret[0] != '\0' && field.secret[1] == ' ') {
        if (field.secret[0] == 'a') field.mode = LoginMode::ApopPreferred;
        else if (field.secret[0] == 'A') field.mode = LoginMode::ApopRequired;
        field.secret += 2;
    }
    return field;
}

bool HasLineBreak(const char* text) {
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

const char* PrepareFolder(const char* folder, char* out) {
    out[0] = '\0';
    if (folder == nullptr || folder[0] == ' ') {
        std::string temp = platform::TempFolder();
        if (temp.size() < 3) temp = "/tmp/";
        if (temp.size() >= kNameSize) return "Folder name too long";
        std::memcpy(out, temp.c_str(), temp.size() + 1);
        return nullptr;
    }
    using platform::GetPathKind;
    using platform::PathKind;
    bool accepted = GetPathKind(folder) == PathKind::Folder;
    if (!accepted && (folder[0] == '>' || folder[0] == '<'))
        accepted = GetPathKind(folder + 1) == PathKind::Folder;
    if (!accepted) return "Path is not Directory";
    size_t length = std::strlen(folder);
    const char* separator = SeparatorAfter(folder);
    bool hasSlash = separator[0] == '\0';
    if (length + (hasSlash ? 0 : 1) >= kNameSize) return "Folder name too long";
    std::memcpy(out, folder, length);
    if (!hasSlash) out[length++] = separator[0];
    out[length] = '\0';
    return nullptr;
}

}  // namespace pelko::pop3
