// The search for multipart delimiters: a Boyer-Moore-Horspool style scan
// with a bad-character shift table, so that a large body part is crossed in
// long strides instead of line by line.  A hostile mail can make such a scan
// compare nearly the whole pattern at every byte (a long boundary of one
// repeated byte over a body of that byte); once the comparisons outgrow the
// distance covered, the rest of the range is searched with a prefix-table
// (Knuth-Morris-Pratt) scan, which reads each byte once, so the time stays
// linear in the part's size.
#include <cstring>
#include <vector>

#include "mime/entity.h"

namespace pelko {

namespace {

// A match whose window ends at `windowEnd` is a delimiter when the byte
// after it is beyond the file, a control or 8-bit byte, or '-'.
bool Acceptable(const unsigned char* d, int64_t fileSize, int64_t windowEnd) {
    int64_t after = windowEnd + 1;
    if (after >= fileSize) return true;
    unsigned char c = d[after];
    return c < 32 || c >= 128 || c == '-';
}

}  // namespace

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
    // The delimiter may begin one byte before pos: the LF that ends a
    // header can be the one that starts a delimiter on the first body line.
    int64_t windowEnd = pos_ + length - 2;
    if (windowEnd < length - 1) windowEnd = length - 1;
    const int64_t firstEnd = windowEnd;
    int64_t compared = 0;
    while (windowEnd < limit) {
        int64_t k = 0;
        while (k < length && d[windowEnd - k] == pat[length - 1 - k]) ++k;
        // Full matches that are refused count too: a boundary made to
        // repeat within itself can give one at nearly every byte.
        compared += k;
        if (compared > 4 * (windowEnd - firstEnd) + 4 * length + 4096)
            return FindDelimiterLinear(pat, length, windowEnd - length + 1, limit);
        if (k == length) {
            if (Acceptable(d, fileSize, windowEnd)) {
                pos_ = windowEnd + 1;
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

// Every window before `from` has been examined, so the first acceptable
// occurrence that starts at `from` or later is the answer.
int64_t MimeEntity::FindDelimiterLinear(const unsigned char* pat, int64_t length, int64_t from,
                                        int64_t limit) {
    // prefix[q]: the length of the longest proper prefix of the pattern's
    // first q + 1 bytes that is also their suffix.
    std::vector<int64_t> prefix(static_cast<size_t>(length), 0);
    for (int64_t q = 1, k = 0; q < length; ++q) {
        while (k > 0 && pat[q] != pat[k]) k = prefix[static_cast<size_t>(k - 1)];
        if (pat[q] == pat[k]) ++k;
        prefix[static_cast<size_t>(q)] = k;
    }
    const unsigned char* d = view_.data;
    int64_t matched = 0;
    for (int64_t i = from; i < limit; ++i) {
        if ((i & 0xFFFFF) == 0) view_.ScanPassed(i);
        while (matched > 0 && d[i] != pat[matched]) matched = prefix[static_cast<size_t>(matched - 1)];
        if (d[i] == pat[matched]) ++matched;
        if (matched < length) continue;
        if (Acceptable(d, view_.size, i)) {
            pos_ = i + 1;
            return i - length + 1;
        }
        matched = prefix[static_cast<size_t>(matched - 1)];
    }
    return -1;
}

}  // namespace pelko
