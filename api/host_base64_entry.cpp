// Base64: PBase64's four operations for host languages, on the text up to
// its zero byte, with an output buffer of 5 x length + 32 bytes.
#include <cstring>
#include <memory>
#include <new>

#include "api/host_marshal.h"
#include "pelko_host.h"
#include "codec/text_mode.h"

extern "C" PELKO_API PBSTR PELKO_STDCALL Base64(PBSTR* text, int32_t* type) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    const char* input = pelko::host::Arg(text);
    const size_t length = std::strlen(input);
    // PBase64 counts in int: a text whose buffer would not fit one gives the
    // empty result, as a buffer that cannot be allocated does.
    const unsigned long long size = 5ULL * length + 32;
    if (size > static_cast<unsigned long long>(INT32_MAX)) return pelko::host::TextResult("");
    std::unique_ptr<char[]> output(new (std::nothrow) char[size]);
    if (!output) return pelko::host::TextResult("");
    output[0] = '\0';
    int result = PBase64(type ? *type : -1, input, static_cast<int>(length), output.get(), static_cast<int>(size));
    // Decoded bytes may hold zeros: the result counts them.
    size_t produced = result > 0 ? static_cast<size_t>(result) : std::strlen(output.get());
    return pelko::host::TextResult(output.get(), produced);
}
