// Parameters in the extended forms of RFC 2231: name*=charset'lang'%XX...,
// and the continuations name*0*=, name*1=, ... (encoded and plain sections
// mixed), in a raw field text or in an entity's parsed parameter list.
#ifndef PELKO_MIME_EXTENDED_PARAMS_H
#define PELKO_MIME_EXTENDED_PARAMS_H

#include <optional>
#include <string>
#include <string_view>

#include "mime/param_list.h"

namespace pelko {

struct ExtendedValue {
    std::string charset;  // empty when no section declared one
    std::string bytes;    // the sections joined, percent-escapes decoded
    bool encoded = false; // some section was in the charset'lang'%XX form
};

// The extended value of parameter `name` (any case) among the parameters
// of `text`: those after each ';' (a line break ends a value too, so that
// header lines joined with '\n' can be searched at once).  None when the
// parameter appears in no extended form.
std::optional<ExtendedValue> ExtendedParamIn(std::string_view text, std::string_view name);
// The same over parameters that were parsed already.
std::optional<ExtendedValue> ExtendedParamOf(const ParamList& params, std::string_view name);

// The text of an extended value in the entry's text mode: converted from
// its charset (in the default mode to CP932 with '_' for what it lacks); a
// value without a charset is header text (encoded words decoded).
std::string ExtendedValueText(const ExtendedValue& value);

}  // namespace pelko

#endif
