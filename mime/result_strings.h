// Result strings of the decoder and the text conversions its paths share.
#ifndef PELKO_MIME_RESULT_STRINGS_H
#define PELKO_MIME_RESULT_STRINGS_H

#include <cstdint>
#include <string>

namespace pelko {

// Appends a copy of `text` to the result array (dropped beyond 256).
void StoreString(intptr_t* results, const std::string& text);
// Releases every stored string and sets the count to 0.
void ReleaseResults(intptr_t* results);
// A name from a header: encoded words decoded and converted to the mode's
// text, ISO-2022-JP converted.  In the default mode a name with words in a
// charset other than the Japanese ones (UTF-8) is converted to CP932 with
// '_' for what it lacks; others decode as they always did.
std::string DecodeName(const std::string& raw);

}  // namespace pelko

#endif
