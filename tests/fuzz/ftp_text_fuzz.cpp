// Fuzzes the FTP client's text helpers: the prefix test on reply and command
// text, the transfer summary built from any byte count and elapsed time, and
// the port of an EPSV reply.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "ftp/ftp_text.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

int64_t Read64(const uint8_t* data) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | data[i];
    return static_cast<int64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 17) return 0;
    int64_t bytes = Read64(data);
    int64_t elapsed = Read64(data + 8);
    size_t room = data[16];
    std::string text(reinterpret_cast<const char*>(data + 17), size - 17);

    // The summary in a buffer of the chosen size, guarded behind it.
    std::string out(room + 8, '\x5A');
    pelko::ftp::FormatTransferSummary(&out[0], room, text.c_str(), bytes, elapsed);
    for (size_t i = room; i < out.size(); ++i) Check(out[i] == '\x5A');
    if (room > 0) Check(std::memchr(out.data(), '\0', room) != nullptr);
    // In full: "<bytes> bytes <verb> in <s>.<cc> seconds (<r>.<cc> Kbytes/sec)", never negative.
    std::string full(text.size() + 128, '\0');
    pelko::ftp::FormatTransferSummary(&full[0], full.size(), "sent", bytes, elapsed);
    long long shownBytes = -1, whole = -1, rate = -1;
    unsigned cents = 100, rateCents = 100;
    Check(std::sscanf(full.c_str(), "%lld bytes sent in %lld.%2u seconds (%lld.%2u Kbytes/sec)",
                      &shownBytes, &whole, &cents, &rate, &rateCents) == 5);
    Check(shownBytes >= 0 && whole >= 0 && rate >= 0 && cents < 100 && rateCents < 100);
    Check(shownBytes == (bytes < 0 ? 0 : bytes));

    char thousandths[32];
    pelko::ftp::FormatThousandths(bytes, thousandths, sizeof thousandths);
    Check(std::strchr(thousandths, '-') == nullptr && std::strchr(thousandths, '.') != nullptr);

    // The prefix test against a reference of plain ASCII case folding.
    size_t cut = text.size() / 2;
    std::string prefix = text.substr(0, cut);
    const char* subject = text.c_str() + cut;
    bool expected = true;
    for (size_t i = 0; i < std::strlen(prefix.c_str()); ++i) {
        char a = subject[i], b = prefix[i];
        if (a == '\0') { expected = false; break; }
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        if (a != b) { expected = false; break; }
    }
    Check(pelko::StartsNoCase(subject, prefix.c_str()) == expected);

    // An EPSV reply's port is a port or nothing.
    int port = pelko::ftp::ExtendedPassivePort(text.c_str());
    Check(port == -1 || (port >= 1 && port <= 65535));
    return 0;
}
