// Keeps the memory of a long sequential scan over a read-only file mapping
// flat: pages behind the scan are handed back to the system.
#ifndef PELKO_PLATFORM_MIME_VIEW_PAGES_H
#define PELKO_PLATFORM_MIME_VIEW_PAGES_H

#include <cstdint>

namespace pelko::platform {

// Drops the whole pages inside [from, to) of the read-only file mapping at
// `base` from the process.  Their bytes stay valid: touching them again
// reads them back from the file.
void ReleaseMappedPages(const unsigned char* base, uint64_t from, uint64_t to);

}  // namespace pelko::platform

#endif
