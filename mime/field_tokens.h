// Lexical helpers for structured header fields: the tokenizer in its two
// modes (RFC 822 atoms and specials, RFC 2045 tokens and tspecials), field
// name matching.  The ASCII case-blind comparisons live in core/ascii.h.
#ifndef PELKO_MIME_FIELD_TOKENS_H
#define PELKO_MIME_FIELD_TOKENS_H

#include <cstddef>
#include <string>

namespace pelko {

enum TokenKind {
    TokError = -1,   // unterminated quoted string, domain literal or comment
    TokAtom = 1,     // RFC 822: bytes that are not specials, space or controls
    TokToken = 2,    // RFC 2045: bytes that are not tspecials, space or controls
    TokQuoted = 3,   // quoted string, quotes removed, backslash escapes resolved
    TokLiteral = 4,  // domain literal without its brackets
    TokComment = 5,  // comment without its outer parentheses
    TokSpecial = 6,  // RFC 822: one special byte
    TokTSpecial = 7, // RFC 2045: one tspecial byte
    TokControl = 8,  // one control byte (0-31, 127)
    TokEnd = 9,      // end of text, output empty
};

enum TokenMode { kRfc822 = 0, kRfc2045 = 1 };

struct Token {
    TokenKind kind;
    const char* rest;  // where the next token starts
};

// Reads one token of the zero-terminated `text` into `output` (`size` bytes,
// always zero-terminated when size > 0).
Token NextToken(int mode, const char* text, char* output, size_t size);

// True when the field's name (the text before its first ':', trailing blanks
// removed) equals `name` regardless of ASCII case.
bool FieldNameIs(const std::string& field, const char* name);

}  // namespace pelko

#endif
