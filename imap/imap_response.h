// IMAP responses as the session sees them.  A response is one line, or
// several when it carries literals ("{size}" at a line's end, the bytes,
// then the rest of the line).  Small literals (mailbox names, header
// fields) are kept in the response; a literal that its handler claims (a
// message's BODY[]) goes where the handler says and is never held.  The
// parsed form is a list of values: atoms, strings, NIL and parenthesised
// lists, with an atom's bracketed section ("BODY[HEADER.FIELDS (FROM)]")
// kept as part of the atom.
#ifndef PELKO_IMAP_IMAP_RESPONSE_H
#define PELKO_IMAP_IMAP_RESPONSE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelko::imap {

// Bounds of one response: each line, each literal kept in memory, and the
// whole of what is kept.  Far beyond any real server's response (a SEARCH
// of 200,000 UIDs is about 1.4 MB), far below what would hold the caller.
constexpr size_t kLineLimit = 4u << 20;
constexpr uint64_t kKeptLiteralLimit = 1u << 20;
constexpr size_t kResponseLimit = 8u << 20;
// Values nest at most this deep: FETCH's BODYSTRUCTURE goes deeper, but
// this client never asks for it.
constexpr int kNestingLimit = 16;

struct Value {
    enum Kind { Atom, String, List, Nil, Streamed };
    Kind kind = Atom;
    std::string text;           // Atom, String
    std::vector<Value> items;   // List
    uint64_t size = 0;          // Streamed: the literal's size

    bool IsAtom(const char* word) const;
    // The decimal value of an atom; -1 when it is not a number below 2^63.
    long long Number() const;
};

// The literals of one response: kept ones in order; a streamed one stands
// for bytes that went elsewhere.
struct Response {
    enum Kind { Tagged, Untagged, Continuation };
    Kind kind = Untagged;
    std::string tag;                    // Tagged
    std::string text;                   // the lines, with literal markers
    std::vector<std::string> literals;  // kept literals
    std::vector<uint64_t> streamed;     // sizes of streamed literals

    // The first word after the tag or "*" (upper-cased): "OK", "LIST",
    // "FETCH" (after "* 12"), ...; for "* 12 EXISTS" the number is in
    // `number`.
    std::string Word(long long* number = nullptr) const;
    // For OK, NO, BAD, BYE and PREAUTH: the response code in brackets
    // (without them, empty when none) and the human text after it.
    std::string Code() const;
    std::string HumanText() const;
    // The values after the word (after "* 12 FETCH" for message data).
    std::vector<Value> Values() const;
};

// A marker for a literal inside Response::text: 0x01, 'K' (kept) or 'S'
// (streamed), and the index in decimal, then 0x01.  Server text never holds
// 0x01 (the reader turns control bytes of lines into blanks).
void AppendLiteralMarker(std::string& text, bool kept, size_t index);

// Parses values from `text` (from `from` on) into `out`; stops at the end
// or at an unbalanced ')'.  An unclosed list ends at the end of the text.
void ParseValues(const Response& response, size_t from, std::vector<Value>& out);

// The literal size at the end of a line ("{123}" or "{123+}"), or -1 when
// the line ends otherwise; -2 when the size is not a number this client
// can hold.
long long TrailingLiteralSize(const std::string& line);

// Quotes `text` as an IMAP string: a quoted string when it is printable
// (backslash and quote escaped; bytes above 127 only with `eightBit`, once
// UTF8=ACCEPT is enabled); false when it holds bytes that a quoted
// string cannot carry (then a literal is needed).
bool QuoteString(const std::string& text, bool eightBit, std::string& out);

}  // namespace pelko::imap

#endif
