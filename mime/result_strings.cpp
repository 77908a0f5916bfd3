#include "mime/result_strings.h"

#include "codec/header_words.h"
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

std::string DecodeName(const std::string& raw) {
    const TextMode mode = EntryTextMode();
    return DecodeHeaderWords(raw, mode == TextMode::Spec ? HeaderTarget::Cp932Name : HeaderTargetOf(mode));
}

}  // namespace pelko
