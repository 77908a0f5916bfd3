// Fuzzes the RETR data stream: the bytes are fed in chunks whose sizes the
// input chooses, each chunk in a buffer of its exact size, and what reaches
// the sink must equal a plain unstuffing of the same bytes in one piece.
//
// Input: one byte n, then n chunk sizes (one byte each, used in turn), then
// the wire bytes.  When the wire holds no terminator, "\r\n.\r\n" follows it
// as a last chunk, so the bytes held back at the end are checked too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pop3/pop3_message_stream.h"

namespace {

// The unstuffing as a line-by-line reading of the whole wire: a line starts
// the stream or follows an LF; "." CR LF at a line start ends the message
// and takes the line end before it along; a leading dot before a byte of 32
// or more is dropped.  Sets *finished when the terminator was found.
std::string Unstuff(const std::string& wire, bool* finished) {
    std::string out;
    size_t lastEnd = 0;  // bytes of the line end just copied (CR LF: 2, LF: 1)
    bool lineStart = true;
    *finished = false;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (lineStart) {
            lineStart = false;
            if (wire[i] == '.') {
                if (wire.compare(i + 1, 2, "\r\n") == 0) {
                    out.resize(out.size() - lastEnd);
                    *finished = true;
                    return out;
                }
                if (i + 1 < wire.size() && static_cast<unsigned char>(wire[i + 1]) >= 32) continue;
            }
        }
        out += wire[i];
        if (wire[i] == '\n') {
            lineStart = true;
            lastEnd = i > 0 && wire[i - 1] == '\r' ? 2 : 1;
        }
    }
    return out;
}

struct Collected {
    std::string bytes;
    size_t writesLeft;  // the sink fails once this reaches zero
};

bool Collect(void* context, const char* data, size_t length) {
    Collected* c = static_cast<Collected*>(context);
    if (length == 0) std::abort();  // empty writes are never made
    if (c->writesLeft == 0) return false;
    --c->writesLeft;
    c->bytes.append(data, length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t cutCount = data[0] % 16;
    if (1 + cutCount + 1 > size) return 0;
    const uint8_t* cuts = data + 1;
    // A high bit in the count byte makes the sink fail after a few writes.
    size_t writes = (data[0] & 0x80) ? data[1] % 8 : SIZE_MAX;
    std::string wire(reinterpret_cast<const char*>(data + 1 + cutCount), size - 1 - cutCount);

    bool expectFinished = false;
    std::string expected = Unstuff(wire, &expectFinished);
    std::string fed = wire;
    if (!expectFinished) {
        fed += "\r\n.\r\n";
        expected = Unstuff(fed, &expectFinished);
    }

    pelko::pop3::MessageStream stream;
    Collected out{std::string(), writes};
    pelko::pop3::ByteSink sink{&out, &Collect};
    size_t at = 0, turn = 0;
    bool finished = false;
    while (at < fed.size()) {
        size_t length = cutCount ? cuts[turn++ % cutCount] : fed.size();
        if (at >= wire.size()) length = fed.size() - at;  // the added terminator in one chunk
        if (length > fed.size() - at) length = fed.size() - at;
        std::vector<char> chunk(fed.begin() + static_cast<long>(at),
                                fed.begin() + static_cast<long>(at + length));
        bool done = stream.Feed(chunk.data(), chunk.size(), sink);
        if (done && !finished && !stream.finished()) std::abort();
        finished = finished || done;
        at += length;
        if (turn > 4 * fed.size() + 16) break;  // zero-size chunks must not stall the walk
    }
    // Zero-size cuts only: hand the rest over in one piece.
    if (at < fed.size()) {
        std::vector<char> chunk(fed.begin() + static_cast<long>(at), fed.end());
        finished = stream.Feed(chunk.data(), chunk.size(), sink) || finished;
    }
    if (!finished || !stream.finished()) std::abort();
    if (stream.sinkFailed()) {
        if (expected.compare(0, out.bytes.size(), out.bytes) != 0) std::abort();
    } else if (out.bytes != expected) {
        std::abort();
    }
    return 0;
}
