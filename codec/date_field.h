// Rewriting of an RFC 822 Date header field into the engine's local-time
// form "Date: YYYY/MM/DD hh:mm:ss".
#ifndef PELKO_CODEC_DATE_FIELD_H
#define PELKO_CODEC_DATE_FIELD_H

#include <cstddef>

namespace pelko {

// `field` is a zero-terminated header field that begins with "Date:" (any
// case), for example "Date: Tue, 01 Jan 2008 00:30:00 +0900".  When its day,
// month and year can be found it is rewritten in place as
// "Date: %d/%02d/%02d %02d:%02d:%02d" in the system's local time (TZ), and
// true is returned.  `size` is the size of the buffer that holds the field;
// 26 bytes hold every rewritten field with a four-digit year.  A field whose
// structure ends before the year, or whose rewritten form would not fit in
// `size` bytes, is left unchanged and false is returned.
bool ConvertDateField(char* field, size_t size);

}  // namespace pelko

#endif
