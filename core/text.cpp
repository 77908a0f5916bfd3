#include "core/text.h"

#include "core/ascii.h"
#include "platform/thread_text.h"

namespace pelko {

namespace {
constexpr unsigned char kNoLead[256] = {};

// UTF-8 text (the UTF-8 text mode) has no Shift_JIS lead bytes.
const unsigned char* Leads() { return platform::ThreadTextUtf8() ? kNoLead : kShiftJisLead.lead; }
}  // namespace

// Both searches walk to the terminating zero instead of measuring the text
// first, so a search that matches early costs only the bytes before the
// match: callers that step through a long text match by match stay linear.
// A lead byte right before the zero is the last byte looked at.
char* FindChar(const char* text, int c) {
    if (text == nullptr) return nullptr;
    const unsigned char want = static_cast<unsigned char>(c);
    const unsigned char* lead = Leads();
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p == want) return const_cast<char*>(reinterpret_cast<const char*>(p));
        if (lead[*p] && p[1] != 0) ++p;  // the trail byte is never a character of its own
    }
    return nullptr;
}

char* FindLastChar(const char* text, int c) {
    if (text == nullptr) return nullptr;
    const unsigned char want = static_cast<unsigned char>(c);
    const unsigned char* last = nullptr;
    const unsigned char* lead = Leads();
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p == want) last = p;
        if (lead[*p] && p[1] != 0) ++p;
    }
    return const_cast<char*>(reinterpret_cast<const char*>(last));
}

bool SjisBeginsNoCase(const char* line, size_t length, const char* text, size_t n) {
    if (length < n) return false;
    bool second = false;
    for (size_t k = 0; k < n; ++k) {
        int a = static_cast<unsigned char>(line[k]);
        int b = static_cast<unsigned char>(text[k]);
        if (second) {
            if (a != b) return false;
            second = false;
            continue;
        }
        if (LowerAscii(a) != LowerAscii(b)) return false;
        second = IsLeadByte(a) != 0;
    }
    return true;
}

}  // namespace pelko
