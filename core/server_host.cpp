/*
 * A server field is sorted by its first character: '[' leads to a strict read of a bracketed IPv6
 * address, anything else only to a test for a bare one. The result starts with rest at the whole
 * field, and host, bracketed and the new rest are set only after every check has passed. On an
 * error, rest therefore still points at the field's start.
 */
#include "core/server_host.h"

#include <cstring>
#include <string>

#include "platform/socket_api.h"

namespace pelko {

const char kServerIpv6NeedsBrackets[] = "IPv6 address needs brackets: [address]:port";
const char kServerBracketNotClosed[] = "IPv6 address without closing ']'";
const char kServerBracketNotIpv6[] = "Not an IPv6 address in brackets";
const char kServerTextAfterBracket[] = "Text after ']' of the IPv6 address";

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool LooksLikeBareIpv6(const char* field) {
    size_t length = std::strcspn(field, "\t");
    const std::string part(field, length);
    size_t pair = part.find("::");
    if (pair != std::string::npos) {
        // Nothing before the pair also counts, so "::1" is caught, while "host::60" passes because
        // 'h' is no hexadecimal digit.
        bool hexBefore = true;
        for (size_t i = 0; i < pair; ++i) hexBefore = hexBefore && (IsHexDigit(part[i]) || part[i] == ':');
        if (hexBefore) return true;
    }
    size_t colons = 0;
    for (char c : part) colons += c == ':';
    // This catches the uncompressed form: "1:2:3:4:5:6:7:8" has exactly seven.
    return colons >= 7;
}

}  // namespace

ServerHost ReadServerHost(const char* field) {
    ServerHost result;
    if (field == nullptr) field = "";
    result.rest = field;
    if (field[0] != '[') {
        if (LooksLikeBareIpv6(field)) result.error = kServerIpv6NeedsBrackets;
        return result;
    }
    const char* close = std::strchr(field, ']');
    if (close == nullptr) {
        result.error = kServerBracketNotClosed;
        return result;
    }
    // For "[::1]:2525" the bracket closes at index 4, which gives a length of 3 and later a rest
    // of ":2525". A length of 63 is the most that leaves room for the zero in host.
    const size_t length = static_cast<size_t>(close - field - 1);
    platform::NetAddress address;
    if (length == 0 || length >= sizeof result.host ||
        !platform::ParseIpv6Address(std::string(field + 1, length).c_str(), &address)) {
        result.error = kServerBracketNotIpv6;
        return result;
    }
    if (close[1] != '\0' && close[1] != '\t' && close[1] != ':') {
        result.error = kServerTextAfterBracket;
        return result;
    }
    std::memcpy(result.host, field + 1, length);
    result.host[length] = '\0';
    result.bracketed = true;
    result.rest = close + 1;
    return result;
}

}  // namespace pelko
