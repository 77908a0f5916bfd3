// Fuzzes the header decoding (in every text mode's form) and the Date field
// rewrite on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/header_decode.h"
#include "codec/header_words.h"
#include "codec/date_field.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    delete[] pelko::DecodeHeaderText(text.data());
    for (pelko::HeaderTarget target :
         {pelko::HeaderTarget::Utf8, pelko::HeaderTarget::Cp932, pelko::HeaderTarget::Cp932Name})
        (void)pelko::DecodeHeaderWords(std::string_view(text.data(), size), target);

    // The field as the decoder hands it over: "Date:" and the text, in a
    // buffer with the room the rewrite may use, guarded at both ends.
    const size_t room = 5 + std::strlen(text.data()) + 1;
    const size_t size2 = room < 26 ? 26 : room;
    std::vector<char> field(size2 + 16, '\x5A');
    std::memcpy(field.data(), "Date:", 5);
    std::memcpy(field.data() + 5, text.data(), std::strlen(text.data()) + 1);
    pelko::ConvertDateField(field.data(), size2);
    for (size_t i = size2; i < field.size(); ++i)
        if (field[i] != '\x5A') std::abort();
    if (std::memchr(field.data(), '\0', size2) == nullptr) std::abort();
    return 0;
}
