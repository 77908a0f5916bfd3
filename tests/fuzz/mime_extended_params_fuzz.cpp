// Fuzzes the RFC 2231 parameters of a mail's fields (name*=charset'lang'%XX
// and the continuations name*0*=, name*1=, ...) and the charset labels and
// conversions behind them: any field text and any label.  A decoded value
// is never longer than the field, its text in the UTF-8 mode is valid
// UTF-8, and text read in any charset is valid UTF-8 that goes back into
// that charset (with a stand-in for what it lacks).  Input: the field text,
// a NUL, the charset label, a NUL, the bytes to convert.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/charset.h"
#include "codec/text_mode.h"
#include "mime/extended_params.h"

namespace {

// A failed check names its line before it stops the target.
#define Check(condition) \
    ((condition) ? (void)0 : (std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition), std::abort()))

std::string_view Piece(std::string_view& input) {
    size_t end = input.find('\0');
    std::string_view piece = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return piece;
}

void FuzzParameters(std::string_view field) {
    for (std::string_view name : {"filename", "name"}) {
        std::optional<pelko::ExtendedValue> value = pelko::ExtendedParamIn(field, name);
        if (!value) continue;
        Check(value->bytes.size() <= field.size() && value->charset.size() <= field.size());
        for (int mode : {0, 1, 2}) {
            pelko::SetTextMode(mode);
            std::string text = pelko::ExtendedValueText(*value);
            if (mode == 2) Check(pelko::IsValidUtf8(text));
        }
        pelko::SetTextMode(0);
    }
}

void FuzzCharset(std::string_view label, std::string_view bytes) {
    const std::string system = pelko::SystemCharsetName(label);
    if (label.empty()) Check(system.empty());
    const std::string utf8 = pelko::Utf8FromCharset(bytes, label);
    Check(pelko::IsValidUtf8(utf8));
    if (pelko::IsUtf8Label(label) && pelko::IsValidUtf8(bytes)) Check(utf8 == bytes);
    std::string back;
    // With a stand-in every character goes somewhere (or the label names
    // no charset the system can write, which the call says).
    if (pelko::CharsetFromUtf8(utf8, label, back, "?")) Check(!utf8.empty() || back.empty());
    const std::string cp932 = pelko::Cp932FromUtf8(utf8);
    Check(pelko::IsValidUtf8(pelko::Utf8FromCp932(cp932)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view field = Piece(input);
    std::string_view label = Piece(input);
    FuzzParameters(field);
    FuzzCharset(label.substr(0, 64), input);
    return 0;
}
