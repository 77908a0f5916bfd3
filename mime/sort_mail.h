// Sorting and filtering a folder of saved mail: each plain file is read
// with the quick scan, kept or dropped by a header filter, and the kept
// files are ordered by the text of one header line.  PSortMail (api/) and
// the host wrapper both run SortMailFolder.
#ifndef PELKO_MIME_SORT_MAIL_H
#define PELKO_MIME_SORT_MAIL_H

#include <string>
#include <utility>
#include <vector>

namespace pelko {

// Sort flags.
constexpr unsigned kSortDescending = 1;
constexpr unsigned kSortWithCase = 2;

// Lists `folder` (an existing folder; null counts as ""), keeps the files
// that decode and pass `filter`, orders them by the line that begins with
// `key`, and returns their names (without folder) in that order.  With
// `remove`, each selected file is deleted if it is still the file that was
// examined, and only the names of the files really deleted are returned.
std::vector<std::string> SortMailFolder(const char* folder, const char* key, unsigned flags,
                                        const char* filter, bool remove);

// The in-place quicksort with an explicit stack of ranges that orders the
// entries: the pivot is the middle entry of a range, the larger part is
// pushed (the left one when both are equal) and the smaller one is worked
// on at once.  Entries with equal keys end in the order these steps give,
// which callers see, so it is kept exactly.  `compare(a, b)` returns a
// positive value when a sorts after b.  The scans are also bounded by the
// range, so an inconsistent comparison can never step outside it.
template <class T, class Compare>
void QuickSortRanges(std::vector<T>& items, Compare compare) {
    if (items.size() < 2) return;
    std::vector<std::pair<long, long>> stack;
    long lo = 0;
    long hi = static_cast<long>(items.size()) - 1;
    for (;;) {
        while (lo < hi) {
            const T pivot = items[static_cast<size_t>(lo + (hi - lo) / 2)];
            long i = lo;
            long j = hi;
            do {
                while (i < hi && compare(pivot, items[static_cast<size_t>(i)]) > 0) ++i;
                while (j > lo && compare(items[static_cast<size_t>(j)], pivot) > 0) --j;
                if (i <= j) {
                    std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(j)]);
                    ++i;
                    --j;
                }
            } while (i <= j);
            const long left = j - lo + 1;
            const long right = hi - i + 1;
            if (left >= right) {
                if (left >= 2) stack.emplace_back(lo, j);
                lo = i;
            } else {
                if (right >= 2) stack.emplace_back(i, hi);
                hi = j;
            }
        }
        if (stack.empty()) return;
        lo = stack.back().first;
        hi = stack.back().second;
        stack.pop_back();
    }
}

}  // namespace pelko

#endif
