/*
 * Rounds a byte range inward to whole pages before dropping them with madvise.
 */
#include "platform/mime_view_pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace pelko::platform {

void ReleaseMappedPages(const unsigned char* base, uint64_t from, uint64_t to) {
    if (base == nullptr || to <= from) return;
    static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // The mapping itself starts on a page boundary.
    uint64_t start = (from + page - 1) / page * page;
    // With 4096-byte pages, [100, 9000) gives start 4096 and end 8192: one page.
    uint64_t end = to / page * page;
    if (end <= start) return;
    madvise(const_cast<unsigned char*>(base) + start, end - start, MADV_DONTNEED);
}

}  // namespace pelko::platform
