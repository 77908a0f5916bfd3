// ISO-2022-JP text inside decoded mail turned into Shift_JIS where it
// stands: in a std::string, or in a span of a line buffer.
#ifndef PELKO_CODEC_JIS_TEXT_H
#define PELKO_CODEC_JIS_TEXT_H

#include <cstddef>
#include <string>

namespace pelko {

// Converts ISO-2022-JP text in the string to Shift_JIS when it holds ESC.
void JisToSjis(std::string& text);

// Converts the n bytes of ISO-2022-JP text at `text` (a buffer of at least
// n + 1 bytes) in place.  The conversion stops at a zero byte, so the bytes
// after the first zero are moved down unchanged; nothing after the n bytes
// is ever read.  Returns the new length.
size_t JisToSjisSpan(char* text, size_t n);

}  // namespace pelko

#endif
