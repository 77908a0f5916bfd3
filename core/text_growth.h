// Room for appending to a PCStr that is built from many pieces.
//
// PCStr grows by the size an append needs plus a fixed 2048 bytes, so a text
// built from thousands of pieces (a converted body, a header field of many
// encoded words) is copied whole again and again: the cost is quadratic in
// its length, minutes for tens of megabytes.  Builders of such texts call ReserveRoom
// before each append; it at least doubles the block when it must grow, so
// building a text of any length stays linear.
#ifndef PELKO_CORE_TEXT_GROWTH_H
#define PELKO_CORE_TEXT_GROWTH_H

#include <cstddef>

#include "pelko.h"

namespace pelko {

inline void ReserveRoom(PCStr& text, size_t more) {
    // Add needs Length + more < Capacity.
    long long space = static_cast<long long>(text.Capacity) - text.Length - 1;
    long long needed = static_cast<long long>(more) - space;
    if (needed <= 0) return;
    long long grow = needed > text.Capacity ? needed : text.Capacity;
    constexpr long long kLargest = 0x7ffffff0LL;
    if (text.Capacity + grow > kLargest) grow = needed;
    // Beyond what a PCStr can hold the append itself reports the exhaustion.
    if (text.Capacity + grow > kLargest) return;
    text.Expand(static_cast<int>(grow));
}

}  // namespace pelko

#endif
