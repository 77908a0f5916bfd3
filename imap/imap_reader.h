// The bytes of an IMAP connection as the client reads them: response lines,
// each bounded in length, and literals of any size, which are handed on in
// blocks as they arrive (to a file, for a message) and never held whole.
// Lines must arrive before the deadline the session gives; a literal may take far
// longer (a large message), but must keep to the low-speed limit of
// net/low_speed.h, so a server that stalls inside one ends the read.
#ifndef PELKO_IMAP_IMAP_READER_H
#define PELKO_IMAP_IMAP_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

class PSocket;

namespace pelko::imap {

enum class ReadStatus {
    Ok,
    TimedOut,    // nothing (or not the whole line) within the time-out
    Closed,      // the server closed the connection
    TooLong,     // a line longer than the limit
    TooSlow,     // a literal below the low-speed limit
    SinkFailed,  // the receiver of a literal refused its bytes
    Cancelled,   // the progress procedure cancelled
};

// Receives the bytes of a literal: false stops the read (SinkFailed), a
// cancel answer stops it as Cancelled.
struct LiteralSink {
    void* context;
    // Returns 0 to go on, 1 when the bytes could not be stored, 2 to cancel.
    int (*write)(void* context, const char* data, size_t length);
};

class ResponseReader {
public:
    explicit ResponseReader(PSocket& socket) : socket_(socket) {}
    ResponseReader(const ResponseReader&) = delete;
    ResponseReader& operator=(const ResponseReader&) = delete;

    // The next line without its CR LF into `line`, complete before the
    // monotonic time `deadlineMs`; a line of more than `limit` bytes is
    // TooLong (and the connection out of step).
    ReadStatus ReadLine(std::string& line, size_t limit, uint64_t deadlineMs);
    // The next `length` bytes, block by block, to `sink`.
    ReadStatus ReadLiteral(uint64_t length, const LiteralSink& sink);

private:
    // Receives one more block into buffer_ within `waitMs`.
    ReadStatus Fill(int waitMs);
    // Receives one block within `waitMs` and hands its first `length` bytes
    // (at most) straight to `sink`, keeping only the rest in buffer_; the
    // bytes handed on go to `taken`, the sink's answer to `answer`.
    ReadStatus FillPast(int waitMs, uint64_t length, const LiteralSink& sink, size_t& taken, int& answer);

    PSocket& socket_;
    std::string buffer_;  // received, not yet consumed from offset_ on
    size_t offset_ = 0;
};

}  // namespace pelko::imap

#endif
