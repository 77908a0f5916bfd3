// PBase64: the engine's text encodings for C callers, without sending or
// receiving anything.  Types: 0 Base64 encoding, 1 Base64 decoding, 2 one
// ISO-2022-JP encoded word for a mail header, 3 header decoding to Shift_JIS.
#include <cstring>
#include <memory>

#include "codec/base64.h"
#include "codec/header_decode.h"
#include "codec/iso2022jp.h"
#include "core/text.h"
#include "pelko.h"
#include "smtp/mail_composer.h"
#include "codec/text_mode.h"

namespace pelko {
namespace {

constexpr char kWordEnd[] = "?=";

int EncodeBase64(const char* input, int length, char* output, int outputSize) {
    Base64Encoder encoder;
    if (encoder.Encode(length, input, output, outputSize) == 3) return 0;
    return static_cast<int>(std::strlen(output));
}

int DecodeBase64(const char* input, int length, char* output, int outputSize) {
    Base64Decoder decoder;  // an incomplete final group is ignored
    return decoder.Decode(input, length, output, outputSize);
}

// The whole text as one encoded word, never split or folded; the empty word
// when its Base64 text does not fit.
int EncodeWord(const char* input, char* output, int outputSize) {
    MailComposer composer;  // its defaults: ISO-2022-JP words
    const size_t prefixLength = std::strlen(composer.WordPrefix);
    const long long emptyWord = static_cast<long long>(prefixLength + sizeof kWordEnd);  // with the zero
    if (outputSize < emptyWord) return 0;
    PCStr converted;
    ToIso2022Jp(input, converted);
    std::memcpy(output, composer.WordPrefix, prefixLength);
    char* text = output + prefixLength;
    int room = outputSize - static_cast<int>(prefixLength + sizeof kWordEnd - 1);
    if (composer.Codec.Encode(converted.GetLength(), converted.GetBuffer(), text, room) == 3) text[0] = '\0';
    size_t length = prefixLength + std::strlen(text);
    std::memcpy(output + length, kWordEnd, sizeof kWordEnd);
    return static_cast<int>(length + sizeof kWordEnd - 1);
}

// The decoded text, cut to the buffer if need be, but never between the two
// bytes of a Shift_JIS character.
int DecodeHeader(const char* input, char* output, int outputSize) {
    std::unique_ptr<char[]> decoded(DecodeHeaderText(input));
    if (!decoded || outputSize < 1) return 0;
    const size_t room = static_cast<size_t>(outputSize) - 1;
    size_t length = 0;
    for (const char* p = decoded.get(); *p;) {
        size_t step = IsLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0' ? 2 : 1;
        if (length + step > room) break;
        length += step;
        p += step;
    }
    std::memcpy(output, decoded.get(), length);
    output[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace
}  // namespace pelko

extern "C" PELKO_API int PBase64(int type, const char* input, int length, char* output, int outputSize) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    if (input == nullptr || output == nullptr) return 0;
    if (outputSize > 0) output[0] = '\0';
    switch (type) {
        case PELKO_BASE64_ENCODE: return pelko::EncodeBase64(input, length, output, outputSize);
        case PELKO_BASE64_DECODE: return pelko::DecodeBase64(input, length, output, outputSize);
        case PELKO_BASE64_WORD: return pelko::EncodeWord(input, output, outputSize);
        case PELKO_BASE64_HEADER: return pelko::DecodeHeader(input, output, outputSize);
        default: return 0;
    }
}
