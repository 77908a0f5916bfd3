// pelko base64: the engine's text encodings (PBase64) from the command line.
// Text from the terminal (UTF-8) is converted to the engine's CP932, and the
// engine's Shift_JIS results back to UTF-8, unless --raw asks for bytes.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command.h"
#include "cli/terminal_text.h"
#include "pelko.h"

namespace pelko::cli {

namespace {

const char kBase64Usage[] =
    "usage: pelko base64 MODE [--raw] [--] [TEXT]\n"
    "\n"
    "Runs one of the engine's text encodings on TEXT, or on standard input when no\n"
    "TEXT is given (after --, a TEXT may begin with '-').\n"
    "\n"
    "modes:\n"
    "  encode   Base64 of the input, one line without breaks\n"
    "  decode   the bytes of Base64 input (line ends and other bytes outside the\n"
    "           alphabet are skipped; padding ends the decoding)\n"
    "  word     the input as one ISO-2022-JP encoded word for a mail header\n"
    "           (=?ISO-2022-JP?B?...?=), never split or folded\n"
    "  header   a mail header text decoded: encoded words (any charset, B or Q) and\n"
    "           ISO-2022-JP or EUC-JP text, to Shift_JIS; words in other charsets\n"
    "           give their own bytes (see UTF-8 words with --raw)\n"
    "\n"
    "  --raw    pass bytes through unchanged: the input goes to the engine as it is\n"
    "           and decode or header results are written as they come (binary data,\n"
    "           or text that is already Shift_JIS). Without it, the input is taken as\n"
    "           UTF-8 and converted to Shift_JIS (CP932), and Shift_JIS results are\n"
    "           written as UTF-8.\n"
    "\n"
    "encode and decode take standard input byte for byte; word and header drop one\n"
    "line end at its end. Inputs are limited to 256 MiB.\n"
    "\n"
    "Exit status 0 on success, 1 when the input cannot be read or is too large, or\n"
    "(without --raw) when text would not convert between UTF-8 and Shift_JIS\n"
    "without loss, 2 for a usage error.";

constexpr size_t kMaxInput = 256u << 20;

struct Mode {
    const char* name;
    int type;
};
constexpr Mode kModes[] = {{"encode", PELKO_BASE64_ENCODE},
                           {"decode", PELKO_BASE64_DECODE},
                           {"word", PELKO_BASE64_WORD},
                           {"header", PELKO_BASE64_HEADER}};

int Usage(const char* why) {
    std::fprintf(stderr, "pelko base64: %s\n%s\n", why, kBase64Usage);
    return 2;
}

bool ReadStandardInput(std::string& out) {
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) {
        if (out.size() + n > kMaxInput) return false;
        out.append(block, n);
    }
    return !std::ferror(stdin);
}

// Room the engine needs for the result of `type` on `size` input bytes.
size_t OutputSize(int type, size_t size) {
    switch (type) {
        case PELKO_BASE64_ENCODE: return (size + 2) / 3 * 4 + 1;
        case PELKO_BASE64_WORD: return size * 8 + 64;  // ISO-2022-JP can be five times the text, Base64 4/3 of that
        default: return size + 64;     // decoding never makes a text longer
    }
}

int RunBase64(int argc, char** argv) {
    const Mode* mode = nullptr;
    bool raw = false;
    const char* text = nullptr;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        if (options && !std::strcmp(argv[i], "--")) {
            options = false;  // a TEXT that begins with '-' follows
        } else if (options && !std::strcmp(argv[i], "--raw")) {
            raw = true;
        } else if (options && argv[i][0] == '-' && argv[i][1] != '\0') {
            return Usage((std::string("unknown option ") + argv[i]).c_str());
        } else if (mode == nullptr) {
            for (const Mode& m : kModes)
                if (!std::strcmp(argv[i], m.name)) mode = &m;
            if (mode == nullptr) return Usage((std::string("unknown mode ") + argv[i]).c_str());
        } else if (text == nullptr) {
            text = argv[i];
        } else {
            return Usage("more than one TEXT");
        }
    }
    if (mode == nullptr) return Usage("no MODE given");

    std::string input;
    if (text != nullptr) {
        input = text;
    } else {
        if (!ReadStandardInput(input)) {
            std::fprintf(stderr, "pelko base64: standard input cannot be read or is larger than 256 MiB\n");
            return 1;
        }
        if (mode->type == PELKO_BASE64_WORD || mode->type == PELKO_BASE64_HEADER) {
            if (!input.empty() && input.back() == '\n') input.pop_back();
            if (!input.empty() && input.back() == '\r') input.pop_back();
        }
    }
    if (!raw) {
        // The conversion marks what it cannot convert with '?', a byte that
        // is never the second byte of a Shift_JIS character: more of them
        // than in the input means bytes were lost.  (Base64 input needs no
        // check: the decoder skips such bytes either way.)
        std::string converted = Utf8ToSjis(input);
        if (mode->type != PELKO_BASE64_DECODE && std::count(converted.begin(), converted.end(), '?') >
                                   std::count(input.begin(), input.end(), '?')) {
            std::fprintf(stderr,
                         "pelko base64: the input is not UTF-8 text that Shift_JIS (CP932) can hold; use --raw "
                         "to pass bytes as they are\n");
            return 1;
        }
        input = std::move(converted);
    }
    // The engine's buffer size is a signed 32-bit count: an encoded word of
    // an input near the limit would need more.
    const size_t outputSize = OutputSize(mode->type, input.size());
    if (input.size() > kMaxInput || outputSize > static_cast<size_t>(INT_MAX)) {
        std::fprintf(stderr, "pelko base64: the input is too large for %s\n", mode->name);
        return 1;
    }
    // Types 2 and 3 read the input up to its first zero byte.
    std::string output(outputSize, '\0');
    int n = PBase64(mode->type, input.c_str(), static_cast<int>(input.size()), output.data(),
                    static_cast<int>(output.size()));
    output.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n < 0) {
        std::fprintf(stderr, "pelko base64: the decoded data did not fit\n");
        return 1;
    }
    if (!raw && (mode->type == PELKO_BASE64_DECODE || mode->type == PELKO_BASE64_HEADER)) {
        output = SjisToUtf8(output);
        // Decoded bytes that are no Shift_JIS text (binary data) would be
        // shown as U+FFFD, which no Shift_JIS character converts to.
        if (mode->type == 1 && output.find("\xEF\xBF\xBD") != std::string::npos) {
            std::fprintf(stderr,
                         "pelko base64: the decoded bytes are not Shift_JIS text; use --raw to write them as they "
                         "are\n");
            return 1;
        }
    }
    std::fwrite(output.data(), 1, output.size(), stdout);
    if (mode->type != 1) std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

PELKO_CLI_COMMAND(base64, "base64", "Base64, encoded words and header decoding", kBase64Usage, RunBase64);

}  // namespace pelko::cli
