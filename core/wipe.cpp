#include "core/wipe.h"

namespace pelko {

void Wipe(void* data, size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size-- > 0) *p++ = 0;
}

void Wipe(std::string& text) {
    if (!text.empty()) Wipe(&text[0], text.size());
}

}  // namespace pelko
