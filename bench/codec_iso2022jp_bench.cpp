// Shift_JIS to ISO-2022-JP throughput of the engine beside glibc's iconv(3)
// on the same text.
//
//   codec_iso2022jp_bench make FILE [MIB]   writes MIB (default 64) MiB of mixed
//                                           Japanese text in Shift_JIS
//   codec_iso2022jp_bench run FILE [--reps N] [--out FILE]
//
// With --out the file is converted block by block into FILE and nothing is
// printed: time the whole process.
//
// The text mixes ASCII words, hiragana, katakana and kanji in lines of about
// 70 bytes with CR LF; it has no half-width katakana, which iconv cannot put
// into ISO-2022-JP.  Figures are MB/s of Shift_JIS input, best of N runs.
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "codec/iso2022jp.h"
#include "codec_bench_support.h"
#include "pelko.h"

using namespace codec_bench;

namespace {

std::string MakeText(size_t size) {
    std::mt19937 random(20070303);
    static const char* const kWords[] = {"Pelko", "mail", "SMTP", "2007", "OK", "file.txt", "the", "=?", "(1)"};
    std::string text;
    text.reserve(size + 128);
    size_t lineStart = 0;
    while (text.size() < size) {
        unsigned pick = random() % 10;
        int run = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < run; ++i) {
            if (pick < 3) {  // hiragana 0x829F-0x82F1
                unsigned c = 0x829F + random() % (0x82F1 - 0x829F + 1);
                text += static_cast<char>(c >> 8);
                text += static_cast<char>(c & 0xFF);
            } else if (pick < 5) {  // katakana 0x8340-0x8396, not 0x837F
                unsigned c = 0x8340 + random() % (0x8396 - 0x8340 + 1);
                if ((c & 0xFF) == 0x7F) c++;
                text += static_cast<char>(c >> 8);
                text += static_cast<char>(c & 0xFF);
            } else if (pick < 8) {  // level-1 kanji with leads 0x89-0x97 (every cell assigned)
                unsigned lead = 0x89 + random() % (0x97 - 0x89 + 1);
                unsigned trail = 0x40 + random() % 188;
                if (trail >= 0x7F) trail++;
                text += static_cast<char>(lead);
                text += static_cast<char>(trail);
            } else {
                text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
                text += ' ';
                break;
            }
        }
        if (text.size() - lineStart > 70) {
            text += "\r\n";
            lineStart = text.size();
        }
    }
    return text;
}

// Converts the file to `outPath` in blocks that end at a line end, as a
// command-line tool does (a line end always closes a double-byte run).
bool Stream(const char* inPath, const char* outPath) {
    FILE* in = std::fopen(inPath, "rb");
    FILE* out = std::fopen(outPath, "wb");
    bool ok = in != nullptr && out != nullptr;
    constexpr size_t kBlock = 1 << 20;
    std::string pending;
    std::string block(kBlock, '\0');
    PCStr converted;
    bool end = false;
    while (ok && !end) {
        size_t n = std::fread(block.data(), 1, kBlock, in);
        end = n == 0;
        pending.append(block.data(), n);
        size_t cut = end ? pending.size() : pending.rfind('\n');
        if (cut == std::string::npos) continue;
        if (!end) ++cut;
        char saved = pending[cut];  // the byte after the line end (or the terminator)
        pending[cut] = '\0';
        converted.Clear();
        pelko::ToIso2022Jp(pending.c_str(), converted);
        pending[cut] = saved;
        size_t length = static_cast<size_t>(converted.GetLength());
        ok = std::fwrite(converted.GetBuffer(), 1, length, out) == length;
        pending.erase(0, cut);
    }
    if (in != nullptr) std::fclose(in);
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && !std::strcmp(argv[1], "make")) {
        size_t mib = argc >= 4 ? static_cast<size_t>(std::atoi(argv[3])) : 64;
        std::string text = MakeText(mib << 20);
        return WriteAll(argv[2], text.data(), text.size()) ? 0 : 1;
    }
    if (argc < 3 || std::strcmp(argv[1], "run")) {
        std::fprintf(stderr, "usage: %s make FILE [MIB] | run FILE [--reps N] [--out FILE]\n", argv[0]);
        return 2;
    }
    const RunOptions options = ParseRunOptions(argc, argv, 3);
    const int reps = options.reps;
    const char* outPath = options.outPath;
    if (outPath != nullptr) return Stream(argv[2], outPath) ? 0 : 1;

    std::string input;
    if (!ReadAll(argv[2], input) || input.size() > 0x10000000u) {
        std::fprintf(stderr, "cannot read %s (or larger than 256 MiB)\n", argv[2]);
        return 1;
    }
    // Reserve once, as a composer would for a large body, so the figure is
    // the conversion's and not the string's growth.
    PCStr out;
    int count = 0;
    double s = BestSeconds(reps, [&] {
        out.Clear();
        if (out.GetSpace() < static_cast<int>(input.size() * 2)) out.Expand(static_cast<int>(input.size() * 2));
        count = pelko::ToIso2022Jp(input.c_str(), out);
    });
    std::printf("ToIso2022Jp  %8.1f MB/s  (%zu bytes in, %d bytes out, %d characters)\n",
                MegabytesPerSecond(input.size(), s), input.size(), out.GetLength(), count);

    {
        iconv_t cd = iconv_open("ISO-2022-JP", "CP932");
        if (cd == reinterpret_cast<iconv_t>(-1)) return 1;
        std::string buffer(input.size() * 2 + 16, '\0');
        size_t produced = 0;
        bool ok = true;
        double t = BestSeconds(reps, [&] {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char* src = input.data();
            size_t srcLeft = input.size();
            char* dst = buffer.data();
            size_t dstLeft = buffer.size();
            ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) &&
                 iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
            produced = buffer.size() - dstLeft;
        });
        iconv_close(cd);
        std::printf("iconv(3)     %8.1f MB/s  (%zu bytes out)%s\n", MegabytesPerSecond(input.size(), t), produced,
                    ok ? "" : "  [iconv refused part of the text]");
        bool same = ok && produced == static_cast<size_t>(out.GetLength()) &&
                    std::memcmp(buffer.data(), out.GetBuffer(), produced) == 0;
        std::printf("outputs %s\n", same ? "identical" : "differ");
    }
    return 0;
}
