// Fuzzes the text fields of a POP3 request (command and ranges, server
// field, user and password fields, folder marks) and the file names made
// from message identifiers: every name must stay one path component inside
// its folder and decode back to the identifier.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pop3/pop3_identifier_name.h"
#include "pop3/pop3_request.h"

namespace {

using namespace pelko::pop3;

void Check(bool condition) {
    if (!condition) std::abort();
}

// The C library's reading of a leading decimal, clamped to the int range.
int ReferenceDecimal(const char* text) {
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void FuzzCommand(const char* text) {
    const char* why = nullptr;
    bool valid = ValidateCommand(text, &why);
    Check(why != nullptr && std::strlen(why) < kErrorSize);
    Keyword keyword = LookupKeyword(text);
    if (valid) Check(keyword != Keyword::None);
    MessageRange listing = ListingRange(text);
    Check(listing.first >= 0 && listing.last >= 0);
    MessageRange save = SaveRange(text);
    if (valid && (keyword == Keyword::SaveRange || keyword == Keyword::SavdRange ||
                  keyword == Keyword::DeleRange))
        Check(save.first >= 1 && save.last >= save.first);
    Check(DecimalValue(text) == ReferenceDecimal(text));
}

void FuzzFields(const char* text) {
    ServerAddress server;
    if (ParseServerField(text, &server)) Check(server.port >= 1 && server.port <= 65535);
    Check(std::memchr(server.host, '\0', sizeof server.host) != nullptr);

    UserField user = SplitUserField(text);
    Check(user.name == text && user.nameLength <= std::strlen(text));
    Check(std::memchr(user.name, '\t', user.nameLength) == nullptr);
    PasswordField password = SplitPasswordField(text);
    Check(password.secret >= text && password.secret <= text + std::strlen(text));

    Check(HasLineBreak(text) == (std::strpbrk(text, "\r\n") != nullptr));

    char folder[kNameSize + 16];
    std::memset(folder, 0x5A, sizeof folder);
    if (PrepareFolder(text, folder) == nullptr) {
        size_t length = strnlen(folder, kNameSize);
        Check(length > 0 && length < kNameSize && folder[length - 1] == '/');
    }
    for (size_t i = kNameSize; i < sizeof folder; ++i) Check(folder[i] == 0x5A);
}

void FuzzIdentifier(const char* identifier, size_t room) {
    // A name alone (empty folder): the whole name is one component.
    char name[kNameSize];
    if (MakeIdentifierName("", identifier, name, sizeof name)) {
        size_t length = std::strlen(name);
        Check(length > 0 && std::strchr(name, '/') == nullptr);
        Check(std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0);
        char decoded[kNameSize];
        size_t total = DecodeIdentifierName(name, length, decoded, sizeof decoded);
        Check(total == std::strlen(identifier) && std::strcmp(decoded, identifier) == 0);
        Check(DecodedIdentifierLength(name, length) == total);
    } else {
        Check(name[0] == '\0');
    }
    // Behind a folder, in a buffer of the size the input chose.
    std::vector<char> out(room);
    if (MakeIdentifierName("/tmp/box/", identifier, out.data(), out.size())) {
        Check(std::memchr(out.data(), '\0', out.size()) != nullptr);
        Check(std::strncmp(out.data(), "/tmp/box/", 9) == 0);
        Check(std::strchr(out.data() + 9, '/') == nullptr);
    } else if (room > 0) {
        Check(out[0] == '\0');
    }
    // Decoding arbitrary text into the chosen room stays inside it.
    size_t length = std::strlen(identifier);
    size_t total = DecodeIdentifierName(identifier, length, out.data(), out.size());
    Check(total == DecodedIdentifierLength(identifier, length) && total <= length);
    if (room > 0) Check(std::memchr(out.data(), '\0', room) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t room = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* c = text.c_str();  // cut at the first NUL, as callers' strings are
    FuzzCommand(c);
    FuzzFields(c);
    FuzzIdentifier(c, room);
    return 0;
}
