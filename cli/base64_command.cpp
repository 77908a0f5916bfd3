// pelko base64: the engine's text encodings (PBase64) from the command line.
// Text from the terminal (UTF-8) is converted to the engine's CP932, and the
// engine's Shift_JIS results back to UTF-8, unless --raw asks for bytes.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/base64_stream.h"
#include "cli/command.h"
#include "cli/terminal_text.h"
#include "pelko.h"

namespace pelko::cli {

namespace {

const char kBase64Usage[] =
    "usage: pelko base64 MODE [--raw] [-i|--ignore-garbage] [--] [TEXT]\n"
    "\n"
    "Runs one of the engine's text encodings on TEXT, or on standard input when no\n"
    "TEXT is given (after --, a TEXT may begin with '-').\n"
    "\n"
    "modes:\n"
    "  encode   Base64 of the input, one line without breaks\n"
    "  decode   the bytes of Base64 input.  Line ends (CR, LF) are skipped; any\n"
    "           other byte outside the Base64 alphabet is refused.  '=' may only\n"
    "           pad the last group of four (\"xx==\" or \"xxx=\"): it ends the data,\n"
    "           and only line ends may follow it.  A last group without its\n"
    "           padding is decoded as far as it goes.\n"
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
    "  -i, --ignore-garbage\n"
    "           decode: skip every byte outside the alphabet, and whatever\n"
    "           follows the padding, instead of refusing them\n"
    "\n"
    "encode and decode stream standard input byte for byte, at any size; word and\n"
    "header read it whole (up to 256 MiB) and drop one line end at its end.\n"
    "\n"
    "Exit status 0 on success, 1 when the input cannot be read, is too large, is\n"
    "not valid Base64 (decode), or (without --raw) when text would not convert\n"
    "between UTF-8 and Shift_JIS without loss, 2 for a usage error.  A refusal\n"
    "that comes after the first MiB of the input leaves what went before it\n"
    "written.";

constexpr size_t kMaxInput = 256u << 20;

struct Mode {
    const char* name;
    int type;
};
constexpr Mode kModes[] = {{"encode", PELKO_BASE64_ENCODE},
                           {"decode", PELKO_BASE64_DECODE},
                           {"word", PELKO_BASE64_WORD},
                           {"header", PELKO_BASE64_HEADER}};

int Usage(const char* why) { return UsageError("base64", kBase64Usage, why); }

bool ReadStandardInput(std::string& out) {
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) {
        if (out.size() + n > kMaxInput) return false;
        out.append(block, n);
    }
    return !std::ferror(stdin);
}

constexpr size_t kPiece = 1u << 20;  // bytes read, converted and written at a time

const char kNotSjisInput[] =
    "pelko base64: the input is not UTF-8 text that Shift_JIS (CP932) can hold; use --raw "
    "to pass bytes as they are\n";

bool WriteOut(const char* data, size_t length) {
    return length == 0 || std::fwrite(data, 1, length, stdout) == length;
}

// The pieces of the input: TEXT at once, or standard input a piece at a
// time.  `piece` returns false at the end (or on a read error, see failed).
class Input {
public:
    explicit Input(const char* text) : text_(text) {}
    bool Next(const char** data, size_t* length) {
        if (text_ != nullptr) {
            *data = text_;
            *length = std::strlen(text_);
            text_ = nullptr;
            done_ = true;
            return true;
        }
        if (done_) return false;
        if (!block_) block_.reset(new char[kPiece]);
        size_t n = std::fread(block_.get(), 1, kPiece, stdin);
        if (n < kPiece) done_ = true;
        *data = block_.get();
        *length = n;
        return n > 0;
    }
    // True once the last piece was handed out.
    bool AtEnd() const { return done_; }
    bool failed() const { return std::ferror(stdin) != 0; }

private:
    const char* text_;
    bool done_ = false;
    std::unique_ptr<char[]> block_;
};

// encode: UTF-8 (or raw bytes) in, one line of Base64 out.
int StreamEncode(Input& input, bool raw) {
    Base64EncodeStream encoder;
    TextStream toSjis(TextStream::kUtf8ToSjis);
    std::string sjis;
    ByteBuffer out;
    const char* data;
    size_t length;
    while (input.Next(&data, &length)) {
        if (!raw) {
            sjis.clear();
            if (!toSjis.Feed(data, length, sjis, false)) {
                std::fputs(kNotSjisInput, stderr);
                return 1;
            }
            data = sjis.data();
            length = sjis.size();
        }
        encoder.Feed(data, length, out);
        if (!WriteOut(out.data(), out.size())) return 1;
        out.clear();
    }
    if (input.failed()) {
        std::fprintf(stderr, "pelko base64: standard input cannot be read\n");
        return 1;
    }
    sjis.clear();
    if (!raw && !toSjis.Feed(nullptr, 0, sjis, true)) {
        std::fputs(kNotSjisInput, stderr);
        return 1;
    }
    encoder.Finish(out);
    out.Append("\n", 1);
    return WriteOut(out.data(), out.size()) && std::fflush(stdout) == 0 ? 0 : 1;
}

int InvalidBase64(const Base64DecodeStream& decoder, bool atEnd) {
    if (atEnd)
        std::fprintf(stderr, "pelko base64: invalid input: the data ends after one character of a group of four\n");
    else
        std::fprintf(stderr,
                     "pelko base64: invalid input at byte %llu: not Base64 (-i skips bytes outside the "
                     "alphabet)\n",
                     static_cast<unsigned long long>(decoder.ErrorOffset()));
    return 1;
}

// decode: Base64 in, its bytes (or their UTF-8 form) out.  Each piece's
// result is written only once the whole piece was found valid.
int StreamDecode(Input& input, bool raw, bool ignoreGarbage) {
    Base64DecodeStream decoder(ignoreGarbage);
    TextStream toUtf8(TextStream::kSjisToUtf8);
    std::string utf8;
    ByteBuffer out;
    auto write = [&](bool last) {
        if (raw) return WriteOut(out.data(), out.size()) ? 0 : 1;
        utf8.clear();
        if (!toUtf8.Feed(out.data(), out.size(), utf8, last)) {
            std::fprintf(stderr,
                         "pelko base64: the decoded bytes are not Shift_JIS text; use --raw to write them as they "
                         "are\n");
            return 1;
        }
        return WriteOut(utf8.data(), utf8.size()) ? 0 : 1;
    };
    const char* data;
    size_t length;
    bool finished = false;
    while (!finished && input.Next(&data, &length)) {
        if (!decoder.Feed(data, length, out)) return InvalidBase64(decoder, false);
        // The last piece is finished before anything of it is written, so a
        // short input that is refused writes nothing.
        if (input.AtEnd() && !input.failed()) {
            if (!decoder.Finish(out)) return InvalidBase64(decoder, true);
            finished = true;
        }
        if (int r = write(finished)) return r;
        out.clear();
    }
    if (input.failed()) {
        std::fprintf(stderr, "pelko base64: standard input cannot be read\n");
        return 1;
    }
    if (!finished) {
        if (!decoder.Finish(out)) return InvalidBase64(decoder, true);
        if (int r = write(true)) return r;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Room the engine needs for the result of `type` on `size` input bytes.
size_t OutputSize(int type, size_t size) {
    switch (type) {
        case PELKO_BASE64_WORD: return size * 8 + 64;  // ISO-2022-JP can be five times the text, Base64 4/3 of that
        default: return size + 64;     // header decoding never makes a text longer
    }
}

struct Base64Options {
    const Mode* mode = nullptr;
    bool raw = false;
    bool ignoreGarbage = false;
    const char* text = nullptr;
};

// The command line into `options`: -1 when taken, else the exit status.
int TakeBase64Options(int argc, char** argv, Base64Options& out) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        if (options && !std::strcmp(argv[i], "--")) {
            options = false;  // a TEXT that begins with '-' follows
        } else if (options && !std::strcmp(argv[i], "--raw")) {
            out.raw = true;
            UseRawEngine();  // the engine's own bytes
        } else if (options && (!std::strcmp(argv[i], "-i") || !std::strcmp(argv[i], "--ignore-garbage"))) {
            out.ignoreGarbage = true;
        } else if (options && argv[i][0] == '-' && argv[i][1] != '\0') {
            return Usage((std::string("unknown option ") + argv[i]).c_str());
        } else if (out.mode == nullptr) {
            for (const Mode& m : kModes)
                if (!std::strcmp(argv[i], m.name)) out.mode = &m;
            if (out.mode == nullptr) return Usage((std::string("unknown mode ") + argv[i]).c_str());
        } else if (out.text == nullptr) {
            out.text = argv[i];
        } else {
            return Usage("more than one TEXT");
        }
    }
    if (out.mode == nullptr) return Usage("no MODE given");
    if (out.ignoreGarbage && out.mode->type != 1) return Usage("-i applies to decode only");
    return -1;
}

// The input of word and header, whole: TEXT, or standard input without one
// line end at its end; in the engine's text unless --raw.  -1 when read,
// else the exit status.
int ReadWholeInput(const Base64Options& options, std::string& input) {
    if (options.text != nullptr) {
        input = options.text;
    } else {
        if (!ReadStandardInput(input)) {
            std::fprintf(stderr, "pelko base64: standard input cannot be read or is larger than 256 MiB\n");
            return 1;
        }
        if (!input.empty() && input.back() == '\n') input.pop_back();
        if (!input.empty() && input.back() == '\r') input.pop_back();
    }
    if (!options.raw) {
        // The conversion marks what it cannot convert with '?', a byte that
        // is never the second byte of a Shift_JIS character: more of them
        // than in the input means bytes were lost.
        std::string converted = EngineFromUtf8(input);
        if (std::count(converted.begin(), converted.end(), '?') > std::count(input.begin(), input.end(), '?')) {
            std::fputs(kNotSjisInput, stderr);
            return 1;
        }
        input = std::move(converted);
    }
    return -1;
}

// word and header: the engine's result for the whole input, one line.
int RunWhole(const Base64Options& options) {
    std::string input;
    if (int status = ReadWholeInput(options, input); status >= 0) return status;
    // The engine's buffer size is a signed 32-bit count: an encoded word of
    // an input near the limit would need more.
    const Mode& mode = *options.mode;
    const size_t outputSize = OutputSize(mode.type, input.size());
    if (input.size() > kMaxInput || outputSize > static_cast<size_t>(INT_MAX)) {
        std::fprintf(stderr, "pelko base64: the input is too large for %s\n", mode.name);
        return 1;
    }
    // Types 2 and 3 read the input up to its first zero byte.
    std::string output(outputSize, '\0');
    int n = PBase64(mode.type, input.c_str(), static_cast<int>(input.size()), output.data(),
                    static_cast<int>(output.size()));
    output.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // Decoded header text comes from a mail: shown through the terminal filter.
    if (mode.type == PELKO_BASE64_HEADER) output = EngineTextFor(output, options.raw, stdout);
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int RunBase64(int argc, char** argv) {
    Base64Options options;
    if (int status = TakeBase64Options(argc, argv, options); status >= 0) return status;
    if (options.mode->type <= 1) {
        Input input(options.text);
        return options.mode->type == 0 ? StreamEncode(input, options.raw)
                                       : StreamDecode(input, options.raw, options.ignoreGarbage);
    }
    return RunWhole(options);
}

}  // namespace

PELKO_CLI_COMMAND(base64, "base64", "Base64, encoded words and header decoding", kBase64Usage, RunBase64);

}  // namespace pelko::cli
