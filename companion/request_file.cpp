/*
 * Cuts a request into its fields by scanning for line feeds from the front; whatever follows the
 * sixth is the body.
 */
#include "companion/request_file.h"

#include <cstring>

namespace pelko {

bool ParseBackgroundRequest(const char* data, size_t size, BackgroundRequest* out) {
    // The array order is the field order in the file.
    std::string* lineFields[] = {&out->logFile, &out->server, &out->to,
                                 &out->from,    &out->subject, &out->files};
    const char* p = data;
    const char* end = data + size;
    for (std::string* field : lineFields) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        // Fields filled before this point keep their new values.
        if (lf == nullptr) return false;
        field->assign(p, lf);
        p = lf + 1;
    }
    out->body.assign(p, end);
    return true;
}

}  // namespace pelko
