/*
 * Turns the text of one IMAP response into words, response codes and nested values, and writes or
 * recognises the protocol's literal and string syntax. The methods of Response find their place
 * with WordStart and WordEnd on each call, so nothing is cached and a half-received response can
 * be read too. Values passes the rest to Parser, whose one cursor moves forward through the text
 * while List calls itself for nested lists. Literals stand in the text as markers from
 * AppendLiteralMarker, whose index leads into the response's literals or streamed sizes.
 */
#include "imap/imap_response.h"

#include <cctype>
#include <cstring>

#include "core/ascii.h"

namespace pelko::imap {

namespace {

constexpr char kMarker = '\x01';

bool AtomEnds(char c) { return c == ' ' || c == '(' || c == ')' || c == kMarker || c == '"'; }

// Where the word after the tag (or "*" and a number) starts.
size_t WordStart(const Response& r, long long* number) {
    const std::string& t = r.text;
    size_t p = t.find(' ');
    if (p == std::string::npos) return t.size();
    ++p;
    // In "* 12 EXISTS" the digits give 12 and the word starts at index 5, past the blank. Tagged
    // lines are left out, since what follows the tag is already the word.
    if (r.kind == Response::Untagged && p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) {
        long long n = 0;
        size_t q = p;
        // Stopping once n reaches 2^40 keeps it from overflowing; a longer run of digits then ends
        // short of its blank and is taken as the word itself.
        while (q < t.size() && std::isdigit(static_cast<unsigned char>(t[q])) && n < (1LL << 40))
            n = n * 10 + (t[q++] - '0');
        if (number) *number = n;
        if (q < t.size() && t[q] == ' ') return q + 1;
    }
    return p;
}

size_t WordEnd(const std::string& t, size_t start) {
    size_t e = start;
    while (e < t.size() && t[e] != ' ' && t[e] != '[' && t[e] != kMarker) ++e;
    return e;
}

class Parser {
public:
    Parser(const Response& r, size_t from) : r_(r), t_(r.text), p_(from) {}

    void List(std::vector<Value>& out, int depth) {
        for (;;) {
            while (p_ < t_.size() && t_[p_] == ' ') ++p_;
            if (p_ >= t_.size()) return;
            char c = t_[p_];
            if (c == ')') {
                ++p_;
                return;
            }
            Value v;
            if (c == '(') {
                ++p_;
                v.kind = Value::List;
                // Sixteen levels of lists are read; a list one deeper is skipped and stays in the
                // result as an empty list, which bounds the recursion whatever the server sends.
                if (depth < kNestingLimit) List(v.items, depth + 1);
                else SkipList();
            } else if (c == '"') {
                v.kind = Value::String;
                Quoted(v.text);
            } else if (c == kMarker) {
                Marker(v);
            } else {
                // The branches above take every character that ends an atom, so at least one is
                // consumed here and the loop moves on.
                Atom(v.text);
                if (EqualNoCase(v.text.c_str(), v.text.size(), "NIL")) v.kind = Value::Nil;
            }
            out.push_back(std::move(v));
        }
    }

private:
    void SkipList() {
        int open = 1;
        while (p_ < t_.size() && open > 0) {
            if (t_[p_] == '(') ++open;
            else if (t_[p_] == ')') --open;
            ++p_;
        }
    }

    void Quoted(std::string& out) {
        for (++p_; p_ < t_.size() && t_[p_] != '"'; ++p_) {
            // A backslash gives way to the character after it, so an escaped quote is kept as text
            // and does not close the string.
            if (t_[p_] == '\\' && p_ + 1 < t_.size()) ++p_;
            out.push_back(t_[p_]);
        }
        if (p_ < t_.size()) ++p_;
    }

    void Marker(Value& v) {
        bool kept = p_ + 1 < t_.size() && t_[p_ + 1] == 'K';
        size_t index = 0;
        // Steps over 0x01 and the letter, then reads the index: 0x01 K 0 0x01 leads to
        // literals[0]. An index beyond the list ends as NIL.
        for (p_ += 2; p_ < t_.size() && t_[p_] != kMarker; ++p_)
            index = index * 10 + static_cast<size_t>(t_[p_] - '0');
        if (p_ < t_.size()) ++p_;
        if (kept && index < r_.literals.size()) {
            v.kind = Value::String;
            v.text = r_.literals[index];
        } else if (!kept && index < r_.streamed.size()) {
            v.kind = Value::Streamed;
            v.size = r_.streamed[index];
        } else {
            v.kind = Value::Nil;
        }
    }

    // An atom, with a bracketed section ("BODY[HEADER.FIELDS (DATE)]",
    // "BODY[]<0>") read as part of it.
    void Atom(std::string& out) {
        int brackets = 0;
        while (p_ < t_.size()) {
            char c = t_[p_];
            if (c == '[') ++brackets;
            else if (c == ']' && brackets > 0) --brackets;
            else if (brackets == 0 && AtomEnds(c)) break;
            else if (brackets > 0 && c == kMarker) break;
            out.push_back(c);
            ++p_;
        }
    }

    const Response& r_;
    const std::string& t_;
    size_t p_;
};

}  // namespace

bool Value::IsAtom(const char* word) const {
    return kind == Atom && EqualNoCase(text.c_str(), text.size(), word);
}

long long Value::Number() const {
    // Eighteen digits make at most 10^18 - 1, which fits a long long, so the loop needs no
    // overflow check; a longer atom gives -1.
    if (kind != Atom || text.empty() || text.size() > 18) return -1;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string Response::Word(long long* number) const {
    size_t start = WordStart(*this, number);
    size_t end = WordEnd(text, start);
    std::string word = text.substr(start, end - start);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

std::string Response::Code() const {
    size_t start = WordEnd(text, WordStart(*this, nullptr));
    // In "* OK [UIDVALIDITY 7] done" start is the blank at index 4, and the result is "UIDVALIDITY
    // 7".
    if (start + 1 >= text.size() || text[start + 1] != '[') return std::string();
    size_t close = text.find(']', start + 2);
    if (close == std::string::npos) return text.substr(start + 2);
    return text.substr(start + 2, close - start - 2);
}

std::string Response::HumanText() const {
    size_t start = WordEnd(text, WordStart(*this, nullptr));
    if (start < text.size() && text[start] == ' ') ++start;
    if (start < text.size() && text[start] == '[') {
        size_t close = text.find(']', start);
        start = close == std::string::npos ? text.size() : close + 1;
        if (start < text.size() && text[start] == ' ') ++start;
    }
    return text.substr(start < text.size() ? start : text.size());
}

std::vector<Value> Response::Values() const {
    std::vector<Value> out;
    ParseValues(*this, WordEnd(text, WordStart(*this, nullptr)), out);
    return out;
}

void AppendLiteralMarker(std::string& text, bool kept, size_t index) {
    text.push_back(kMarker);
    text.push_back(kept ? 'K' : 'S');
    text += std::to_string(index);
    text.push_back(kMarker);
}

void ParseValues(const Response& response, size_t from, std::vector<Value>& out) {
    Parser parser(response, from);
    parser.List(out, 0);
}

long long TrailingLiteralSize(const std::string& line) {
    if (line.size() < 3 || line.back() != '}') return -1;
    size_t open = line.rfind('{');
    if (open == std::string::npos) return -1;
    size_t end = line.size() - 1;
    if (end > open + 1 && line[end - 1] == '+') --end;
    if (end == open + 1) return -1;
    long long n = 0;
    for (size_t i = open + 1; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
        // Tested before each further digit, so n is at most 2^50 when multiplied by ten and cannot
        // overflow.
        if (n > (1LL << 50)) return -2;  // beyond any file this client writes
        n = n * 10 + (line[i] - '0');
    }
    return n;
}

bool QuoteString(const std::string& text, bool eightBit, std::string& out) {
    out = "\"";
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        // CR and LF are among the bytes refused, since either would break the command line. On
        // false, out holds only the part quoted so far.
        if (c < 32 || c == 127 || (c > 127 && !eightBit)) return false;
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    out.push_back('"');
    return true;
}

}  // namespace pelko::imap
