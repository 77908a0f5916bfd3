// PBase64: the engine's text encodings for C callers, without sending or
// receiving anything.  Types: 0 Base64 encoding, 1 Base64 decoding, 2 one
// ISO-2022-JP encoded word for a mail header, 3 header decoding to Shift_JIS
// (in the UTF-8 text mode: a UTF-8 word, and decoding to UTF-8).
#include <cstring>
#include <memory>
#include <string>

#include "codec/base64.h"
#include "codec/charset.h"
#include "codec/header_decode.h"
#include "codec/iso2022jp.h"
#include "core/text.h"
#include "pelko.h"
#include "smtp/mail_composer.h"
#include "codec/text_mode.h"

namespace pelko {
namespace {

constexpr char kWordEnd[] = "?=";
constexpr char kJisWordPrefix[] = "=?ISO-2022-JP?B?";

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
    MailComposer composer;  // its defaults: ISO-2022-JP words (UTF-8 in the UTF-8 mode)
    // UTF-8 text that CP932 holds whole still gets the ISO-2022-JP word;
    // other text (an emoji, Korean) a UTF-8 word.
    std::string sjis;
    const bool jis = composer.Mode == MODE_JIS || CharsetFromUtf8(input, "CP932", sjis);
    if (composer.Mode != MODE_JIS && jis) input = sjis.c_str();
    const char* prefix = jis ? kJisWordPrefix : composer.WordPrefix;
    const size_t prefixLength = std::strlen(prefix);
    const long long emptyWord = static_cast<long long>(prefixLength + sizeof kWordEnd);  // with the zero
    if (outputSize < emptyWord) return 0;
    PCStr converted;
    if (jis) ToIso2022Jp(input, converted);
    else converted.AddStr(input);
    std::memcpy(output, prefix, prefixLength);
    char* text = output + prefixLength;
    int room = outputSize - static_cast<int>(prefixLength + sizeof kWordEnd - 1);
    if (composer.Codec.Encode(converted.GetLength(), converted.GetBuffer(), text, room) == 3) text[0] = '\0';
    size_t length = prefixLength + std::strlen(text);
    std::memcpy(output + length, kWordEnd, sizeof kWordEnd);
    return static_cast<int>(length + sizeof kWordEnd - 1);
}

// The bytes of the character at p: a Shift_JIS pair, or in the UTF-8 mode
// a UTF-8 sequence (a stray byte counts alone).
size_t CharacterLength(const char* p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (EntryTextMode() != TextMode::Utf8) return IsLeadByte(c) && p[1] != '\0' ? 2 : 1;
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(p[k]) & 0xC0) != 0x80) return 1;
    return n;
}

// The decoded text, cut to the buffer if need be, but never inside a
// character.
int DecodeHeader(const char* input, char* output, int outputSize) {
    std::unique_ptr<char[]> decoded(DecodeHeaderText(input));
    if (!decoded || outputSize < 1) return 0;
    const size_t room = static_cast<size_t>(outputSize) - 1;
    size_t length = 0;
    for (const char* p = decoded.get(); *p;) {
        size_t step = CharacterLength(p);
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
