#include "mime/result_strings.h"

#include "codec/header_decode.h"
#include "codec/jis_text.h"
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
    char* decoded = DecodeHeaderText(raw.c_str());
    std::string name = decoded ? decoded : "";
    delete[] decoded;
    JisToSjis(name);
    return name;
}

}  // namespace pelko
