#include "mime/field_tokens.h"

#include <cstring>

#include "core/ascii.h"

namespace pelko {

namespace {

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

bool IsSpecial(int mode, unsigned char c) {
    const char* set = mode == kRfc2045 ? "()<>@,;:\\\"/[]?=" : "()<>@,;:\\\".[]";
    return c != 0 && std::strchr(set, c) != nullptr;
}

// Copies a delimited string that starts after its opening byte.  A
// backslash copies the byte after it literally.  Stops at `close`, or at
// `open` when nested is false and open is not zero.  For comments (nested)
// parentheses are counted.  Returns the position of the closing byte, or
// null when the text or the output room ends first.
const char* CopyDelimited(const char* p, char open, char close, bool nested, char* out,
                          size_t size) {
    size_t n = 0;
    int depth = 0;
    while (*p != '\0') {
        char c = *p;
        if (c == '\\') {
            if (p[1] == '\0') return nullptr;
            c = p[1];
            ++p;
        } else if (c == close) {
            if (depth == 0) break;
            --depth;
        } else if (c == open) {
            if (nested) ++depth;
            else if (open != '\0') return nullptr;
        }
        if (n + 1 >= size) return nullptr;
        out[n++] = c;
        ++p;
    }
    out[n] = '\0';
    return *p == close ? p : nullptr;
}

}  // namespace

Token NextToken(int mode, const char* text, char* output, size_t size) {
    if (size == 0) return {TokError, text};
    output[0] = '\0';
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') return {TokEnd, p};
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '[' || c == '(') {
        const char* closing = nullptr;
        TokenKind kind = TokQuoted;
        if (c == '"') closing = CopyDelimited(p + 1, '\0', '"', false, output, size);
        else if (c == '[') closing = CopyDelimited(p + 1, '[', ']', false, output, size), kind = TokLiteral;
        else closing = CopyDelimited(p + 1, '(', ')', true, output, size), kind = TokComment;
        if (closing == nullptr) {
            output[0] = '\0';
            return {TokError, p};
        }
        return {kind, closing + 1};
    }
    if (IsControl(c)) {
        if (size > 1) output[0] = static_cast<char>(c), output[1] = '\0';
        return {TokControl, p + 1};
    }
    if (IsSpecial(mode, c)) {
        if (size > 1) output[0] = static_cast<char>(c), output[1] = '\0';
        return {mode == kRfc2045 ? TokTSpecial : TokSpecial, p + 1};
    }
    size_t n = 0;
    while (*p != '\0' && n + 1 < size) {
        unsigned char b = static_cast<unsigned char>(*p);
        if (b == ' ' || IsControl(b) || IsSpecial(mode, b)) break;
        output[n++] = static_cast<char>(b);
        ++p;
    }
    output[n] = '\0';
    return {mode == kRfc2045 ? TokToken : TokAtom, p};
}

bool FieldNameIs(const std::string& field, const char* name) {
    size_t colon = field.find(':');
    if (colon == std::string::npos) return false;
    size_t n = colon;
    while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\t')) --n;
    return EqualNoCase(field.data(), n, name);
}

}  // namespace pelko
