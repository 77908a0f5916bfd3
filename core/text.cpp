#include "core/text.h"

#include <cstring>

namespace pelko {

namespace {
struct LeadTable {
    unsigned char lead[256];
    constexpr LeadTable() : lead() {
        for (int c = 0x81; c <= 0x9F; ++c) lead[c] = 1;
        for (int c = 0xE0; c <= 0xFC; ++c) lead[c] = 1;
    }
};
constexpr LeadTable kLead;
}  // namespace

int IsLeadByte(int c) { return kLead.lead[c & 0xFF]; }

char* FindChar(const char* text, int c) {
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text);
    const unsigned char want = static_cast<unsigned char>(c);
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == want) return const_cast<char*>(text + i);
        if (kLead.lead[b]) ++i;  // the trail byte is never a character of its own
    }
    return nullptr;
}

char* FindLastChar(const char* text, int c) {
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text);
    const unsigned char want = static_cast<unsigned char>(c);
    const char* last = nullptr;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == want) last = text + i;
        if (kLead.lead[b]) ++i;
    }
    return const_cast<char*>(last);
}

}  // namespace pelko
