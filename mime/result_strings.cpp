#include "mime/result_strings.h"

#include "codec/charset.h"
#include "codec/header_decode.h"
#include "codec/header_words.h"
#include "codec/jis_text.h"
#include "codec/text_mode.h"
#include "core/result_array.h"

namespace pelko {

void StoreString(intptr_t* results, const std::string& text) {
    AppendResult(results, NewResultString(text.data(), static_cast<int>(text.size())));
}

void ReleaseResults(intptr_t* results) {
    const intptr_t count = results[0];
    ReleaseResultStrings(results + 1, count < 0 ? 0 : count > kMaxResults ? kMaxResults : count);
    results[0] = 0;
}

namespace {

// True when an encoded word of `raw` names a charset beyond the Japanese
// ones and ASCII, which the default mode's header decoding passes as bytes.
bool HasForeignWord(const std::string& raw) {
    for (size_t at = raw.find("=?"); at != std::string::npos; at = raw.find("=?", at + 2)) {
        size_t mark = raw.find('?', at + 2);
        if (mark == std::string::npos) return false;
        std::string label = raw.substr(at + 2, mark - at - 2);
        label = label.substr(0, label.find('*'));
        const std::string name = SystemCharsetName(label);
        if (!IsAsciiLabel(label) && name != "CP932" && name != "ISO-2022-JP" && name != "EUC-JP") return true;
    }
    return false;
}

}  // namespace

std::string DecodeName(const std::string& raw) {
    const TextMode mode = EntryTextMode();
    if (mode != TextMode::Classic) return DecodeHeaderWords(raw, HeaderTargetOf(mode));
    // The default mode decodes a name as it always did, unless a word in
    // another charset (UTF-8) needs converting to CP932.
    if (HasForeignWord(raw)) return DecodeHeaderWords(raw, HeaderTarget::Cp932Name);
    char* decoded = DecodeHeaderText(raw.c_str());
    std::string name = decoded ? decoded : "";
    delete[] decoded;
    JisToSjis(name);
    return name;
}

}  // namespace pelko
