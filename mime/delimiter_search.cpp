// The search for multipart delimiters: a Boyer-Moore-Horspool style scan
// with a bad-character shift table, so that a large body part is crossed in
// long strides instead of line by line.
#include <cstring>

#include "mime/entity.h"

namespace pelko {

int64_t MimeEntity::FindDelimiter(const char* pattern, size_t n) {
    if (n == 0) return pos_;
    const unsigned char* pat = reinterpret_cast<const unsigned char*>(pattern);
    const int64_t length = static_cast<int64_t>(n);
    int64_t shift[256];
    for (int64_t& s : shift) s = length;
    for (int64_t j = 0; j + 1 < length; ++j) shift[pat[j]] = length - 1 - j;

    const unsigned char* d = view_.data;
    const int64_t fileSize = view_.size;
    const int64_t limit = end_ < fileSize ? end_ : fileSize;
    if (d == nullptr) return -1;
    // The delimiter may begin two bytes before pos: the CR LF that ends a
    // header can be the one that starts a delimiter on the first body line.
    int64_t windowEnd = pos_ + length - 3;
    if (windowEnd < length - 1) windowEnd = length - 1;
    while (windowEnd < limit) {
        int64_t k = 0;
        while (k < length && d[windowEnd - k] == pat[length - 1 - k]) ++k;
        if (k == length) {
            int64_t after = windowEnd + 1;
            unsigned char c = after < fileSize ? d[after] : 0;
            if (after >= fileSize || c < 32 || c >= 128 || c == '-') {
                pos_ = after;
                return windowEnd - length + 1;
            }
            // Rejected (the boundary runs on): the table's shift for the
            // window's last byte cannot pass over an overlapping occurrence.
            windowEnd += shift[d[windowEnd]];
            continue;
        }
        view_.ScanPassed(windowEnd);
        int64_t s = shift[d[windowEnd - k]] - k;
        if (s < 1) s = 1;
        windowEnd += s;
    }
    return -1;
}

}  // namespace pelko
