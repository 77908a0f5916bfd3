/*
 * Collects the extended sections of one parameter and joins them into a single value with its
 * charset. Raw field text and an already parsed parameter list take separate entry points, but
 * both feed the same section map, and one joining step then orders, decodes and concatenates it.
 * Turning the resulting bytes into displayable text is a separate, later call, because it depends
 * on the entry's text mode.
 */
#include "mime/extended_params.h"

#include <map>
#include <utility>
#include <vector>

#include "codec/header_words.h"
#include "codec/text_mode.h"
#include "core/ascii.h"
#include "mime/result_strings.h"

namespace pelko {

namespace {

// Sections of one parameter: number (-1 for the single name*=) to whether
// it is encoded and its value.
using Sections = std::map<int, std::pair<bool, std::string>>;

// When `param` is `name` in an extended form, records its section.
void AddSection(std::string_view param, std::string_view name, std::string value, Sections& sections) {
    // The size test comes first: it keeps both the name comparison and the look at the byte after
    // it inside `param`.
    if (param.size() <= name.size() || !EqualNoCase(param.data(), name.size(), std::string(name).c_str()) ||
        param[name.size()] != '*')
        return;
    std::string_view rest = param.substr(name.size() + 1);
    if (rest.empty()) {
        // A repeated name*= replaces the earlier one, whereas a repeated numbered section keeps
        // its first value, since emplace does not overwrite.
        sections[-1] = {true, std::move(value)};
        return;
    }
    bool encoded = rest.back() == '*';
    if (encoded) rest.remove_suffix(1);
    // At most three digits, so n stays within 0 to 999 and cannot overflow.
    if (rest.empty() || rest.size() > 3) return;
    int n = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return;
        n = n * 10 + (c - '0');
    }
    // "name*0" with a leading zero elsewhere ("name*01") is no section.
    if (rest.size() > 1 && rest[0] == '0') return;
    sections.emplace(n, std::make_pair(encoded, std::move(value)));
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must lie inside the text; a '%' without them is copied as it stands, so
        // "%41%4" gives "A%4".
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "charset'language'rest": the charset, and the rest.
void SplitCharset(std::string_view value, ExtendedValue& out, std::string_view& rest) {
    size_t first = value.find('\'');
    size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
    // With fewer than two apostrophes the whole value counts as text and the charset stays empty.
    if (second == std::string_view::npos) {
        rest = value;
        return;
    }
    out.charset = std::string(value.substr(0, first));
    rest = value.substr(second + 1);
}

std::optional<ExtendedValue> Join(const Sections& sections) {
    if (sections.empty()) return std::nullopt;
    ExtendedValue out;
    auto single = sections.find(-1);
    // The single name*= form wins over any numbered sections.
    if (single != sections.end()) {
        std::string_view rest;
        SplitCharset(single->second.second, out, rest);
        out.bytes = PercentDecoded(rest);
        out.encoded = true;
        return out;
    }
    // Sections 0, 1, 2, ... in order; a gap ends the value.
    int expect = 0;
    for (const auto& [n, section] : sections) {
        if (n != expect) break;
        ++expect;
        std::string_view value = section.second;
        if (section.first) {
            // Only section 0 can carry the charset prefix. For "utf-8''a%20" in 0* and a plain
            // "b.txt" in 1, the result is charset utf-8 and bytes "a b.txt".
            if (n == 0) SplitCharset(value, out, value);
            out.bytes += PercentDecoded(value);
            out.encoded = true;
        } else {
            out.bytes += value;
        }
    }
    // Without a section 0 nothing was joined, so sections 1 and up alone count as no value.
    if (expect == 0) return std::nullopt;
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::optional<ExtendedValue> ExtendedParamIn(std::string_view text, std::string_view name) {
    Sections sections;
    size_t i = 0;
    bool quoted = false;
    while (i < text.size()) {
        char c = text[i++];
        if (c == '"') quoted = !quoted;
        // An unclosed quote ends with its line, so it cannot hide the parameters of the following
        // header lines.
        if (c == '\n') quoted = false;
        if (quoted || c != ';') continue;
        // A parameter: blanks, its name, '=', its value.
        while (i < text.size() && IsBlank(text[i])) ++i;
        size_t nameStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ';' && text[i] != '\n' && !IsBlank(text[i])) ++i;
        std::string_view param = text.substr(nameStart, i - nameStart);
        while (i < text.size() && IsBlank(text[i])) ++i;
        // The ';' or line break that stopped the name is left unread, so the outer loop can start
        // the next parameter from it.
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        while (i < text.size() && IsBlank(text[i])) ++i;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                value += text[i];
            }
            if (i < text.size() && text[i] == '"') ++i;
        } else {
            while (i < text.size() && text[i] != ';' && text[i] != '\n' && text[i] != '"' && !IsBlank(text[i]))
                value += text[i++];
        }
        AddSection(param, name, std::move(value), sections);
    }
    return Join(sections);
}

std::optional<ExtendedValue> ExtendedParamOf(const ParamList& params, std::string_view name) {
    Sections sections;
    for (const MimeParam& p : params)
        if (p.Name() && p.Value()) AddSection(*p.Name(), name, *p.Value(), sections);
    return Join(sections);
}

std::string ExtendedValueText(const ExtendedValue& value) {
    if (value.charset.empty()) return DecodeName(value.bytes);
    const TextMode mode = EntryTextMode();
    return CharsetTextFor(value.bytes, value.charset,
                          mode == TextMode::Classic ? HeaderTarget::Cp932Name : HeaderTargetOf(mode));
}

}  // namespace pelko
