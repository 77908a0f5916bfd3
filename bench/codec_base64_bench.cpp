// Base64 throughput of the engine's encoder and streaming decoder.
//
//   codec_base64_bench encode FILE [--reps N] [--out FILE]
//   codec_base64_bench decode FILE [--reps N] [--out FILE]
//
// encode reads FILE (binary) and encodes it in one call; decode reads FILE
// (Base64 text, line ends allowed) and decodes it in one call and again line
// by line with one decoder, as mail is read.  Figures are MB/s of binary data
// (the encoder's input, the decoder's output), best of N runs (default 5).
// With --out the program instead streams FILE to the output in blocks, as a
// command-line tool does, and prints nothing: time the whole process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/base64.h"
#include "codec_bench_support.h"

using namespace codec_bench;

namespace {

// Reads `in` block by block and writes its encoding or decoding to `out`.
bool Stream(bool encode, const char* inPath, const char* outPath) {
    FILE* in = std::fopen(inPath, "rb");
    FILE* out = std::fopen(outPath, "wb");
    bool ok = in != nullptr && out != nullptr;
    constexpr size_t kBlock = 3 << 14;  // whole groups of three bytes, kept in cache
    std::string block(kBlock, '\0');
    std::string result(static_cast<size_t>(pelko::Base64EncodedSize(kBlock)), '\0');
    pelko::Base64Encoder encoder;
    pelko::Base64Decoder decoder;
    size_t n;
    while (ok && (n = std::fread(block.data(), 1, kBlock, in)) > 0) {
        size_t produced;
        if (encode) {
            ok = encoder.Encode(static_cast<int>(n), block.data(), result.data(), static_cast<int>(result.size())) == 0;
            produced = (n + 2) / 3 * 4;
        } else {
            int got = decoder.Decode(block.data(), static_cast<int>(n), result.data(), static_cast<int>(result.size()));
            ok = got >= 0;
            produced = ok ? static_cast<size_t>(got) : 0;
        }
        ok = ok && std::fwrite(result.data(), 1, produced, out) == produced;
    }
    if (in != nullptr) std::fclose(in);
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "encode") && std::strcmp(argv[1], "decode"))) {
        std::fprintf(stderr, "usage: %s encode|decode FILE [--reps N] [--out FILE]\n", argv[0]);
        return 2;
    }
    const RunOptions options = ParseRunOptions(argc, argv, 3);
    const int reps = options.reps;
    const char* outPath = options.outPath;
    const bool encode = !std::strcmp(argv[1], "encode");
    if (outPath != nullptr) return Stream(encode, argv[2], outPath) ? 0 : 1;

    std::string input;
    if (!ReadAll(argv[2], input) || input.size() > 0x50000000u) {
        std::fprintf(stderr, "cannot read %s (or larger than 1.25 GiB)\n", argv[2]);
        return 1;
    }
    const int length = static_cast<int>(input.size());
    std::string output;
    if (encode) {
        output.resize(static_cast<size_t>(pelko::Base64EncodedSize(length)));
        pelko::Base64Encoder encoder;
        int rc = 0;
        double s = BestSeconds(reps, [&] {
            rc = encoder.Encode(length, input.data(), output.data(), static_cast<int>(output.size()));
        });
        if (rc != 0) return 1;
        output.resize(std::strlen(output.c_str()));
        std::printf("encode  %8.1f MB/s  (%zu bytes)\n", MegabytesPerSecond(input.size(), s), input.size());
    } else {
        output.resize(input.size() + 1);
        int n = 0;
        double whole = BestSeconds(reps, [&] {
            pelko::Base64Decoder decoder;
            n = decoder.Decode(input.data(), length, output.data(), static_cast<int>(output.size()));
        });
        if (n < 0) return 1;
        std::printf("decode  %8.1f MB/s  one call   (%d bytes)\n", MegabytesPerSecond(static_cast<size_t>(n), whole), n);
        {
            size_t total = 0;
            double lines = BestSeconds(reps, [&] {
                pelko::Base64Decoder decoder;
                total = 0;
                const char* p = input.data();
                const char* end = p + input.size();
                char line[128];
                while (p < end) {
                    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
                    const char* stop = nl ? nl + 1 : end;
                    int len = static_cast<int>(stop - p);
                    if (len > 96) len = 96;  // lines of mail are short; keep the buffer bounded
                    int got = decoder.Decode(p, len, line, sizeof line);
                    if (got > 0) total += static_cast<size_t>(got);
                    p += len;
                }
            });
            std::printf("decode  %8.1f MB/s  line by line\n", MegabytesPerSecond(total, lines));
        }
        output.resize(static_cast<size_t>(n));
    }
    return 0;
}
