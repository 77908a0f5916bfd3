// Uuencoded blocks in saved mail: one line at a time.
#ifndef PELKO_CODEC_UUENCODE_H
#define PELKO_CODEC_UUENCODE_H

#include <cstddef>

namespace pelko {

// Decodes one uuencoded line into `output` (at least 64 bytes); returns the
// number of bytes.  0 for a line that begins with CR LF, "begin " or "end",
// whose length byte says 0, or whose last group is cut short.
int DecodeUuLine(const char* line, size_t length, unsigned char* output);

}  // namespace pelko

#endif
