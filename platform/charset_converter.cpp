/*
 * Wraps one iconv descriptor, opened by the constructor and closed by the destructor. Convert
 * passes input through a stack buffer into the caller's string and leaves the input pointer at
 * whatever stopped it. Shift state stays in the descriptor between calls, so a caller that skips a
 * bad sequence needs Reset before it converts on.
 */
#include "platform/charset_converter.h"

#include <errno.h>
#include <iconv.h>

namespace pelko::platform {

namespace {
const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
}

CharsetConverter::CharsetConverter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}

CharsetConverter::~CharsetConverter() {
    if (Valid()) iconv_close(static_cast<iconv_t>(handle_));
}

bool CharsetConverter::Valid() const { return static_cast<iconv_t>(handle_) != kNone; }

void CharsetConverter::Reset() {
    if (Valid()) iconv(static_cast<iconv_t>(handle_), nullptr, nullptr, nullptr, nullptr);
}

CharsetConverter::Stop CharsetConverter::Convert(const char*& in, size_t& inLeft, std::string& out,
                                                 bool* inexact) {
    if (!Valid()) return inLeft == 0 ? Stop::Done : Stop::Invalid;
    iconv_t cd = static_cast<iconv_t>(handle_);
    char buffer[8192];
    char* input = const_cast<char*>(in);
    for (;;) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        size_t r = inLeft > 0 ? iconv(cd, &input, &inLeft, &o, &oLeft) : iconv(cd, nullptr, nullptr, &o, &oLeft);
        // Saved at once, since the append below may allocate and change errno.
        int error = errno;
        out.append(buffer, static_cast<size_t>(o - buffer));
        in = input;
        if (r != static_cast<size_t>(-1)) {
            // glibc counts the characters it replaced by a substitute.
            if (r > 0 && inexact != nullptr) *inexact = true;
            if (inLeft == 0) {
                // Flush a closing shift sequence (ISO-2022-JP's ESC ( B).
                o = buffer;
                oLeft = sizeof buffer;
                iconv(cd, nullptr, nullptr, &o, &oLeft);
                out.append(buffer, static_cast<size_t>(o - buffer));
                return Stop::Done;
            }
            continue;
        }
        // A full buffer is no failure: its bytes are already in `out`, so the loop goes on with an
        // empty one.
        if (error == E2BIG) continue;
        return error == EINVAL ? Stop::Incomplete : Stop::Invalid;
    }
}

}  // namespace pelko::platform
