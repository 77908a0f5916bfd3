// The data of a RETR response as it arrives, chunk by chunk: the leading
// dot of a dot-stuffed line is removed wherever the chunk boundaries fall,
// and the terminating "." line ends the message.  What is certain to belong
// to the message is handed on at once; only the few bytes that the next
// chunk may still turn into the terminator (the last line end, a leading
// dot, a dot and CR: at most four) are held back, so memory does not grow
// with the message.  The line end before the terminator is not part of the
// saved message, which thus ends with the text of its last line.
#ifndef PELKO_POP3_POP3_MESSAGE_STREAM_H
#define PELKO_POP3_POP3_MESSAGE_STREAM_H

#include <cstddef>

namespace pelko::pop3 {

// Receives the message bytes; returns false when they could not be stored.
struct ByteSink {
    void* context;
    bool (*write)(void* context, const char* data, size_t length);
};

class MessageStream {
public:
    // Processes one chunk in place (its bytes are rewritten) and passes the
    // message bytes to `sink`.  Returns true once the terminating line has
    // been seen; bytes after it are not part of the message.  A false
    // answer of the sink is remembered (see sinkFailed) and the data is
    // still followed to its end.
    bool Feed(char* chunk, size_t length, const ByteSink& sink);

    bool finished() const { return state_ == State::Finished; }
    bool sinkFailed() const { return sinkFailed_; }

private:
    enum class State { LineStart, Dot, DotCr, Middle, MiddleCr, Finished };

    void Put(const ByteSink& sink, const char* data, size_t length);

    State state_ = State::LineStart;
    char held_[4] = {};
    size_t heldLength_ = 0;
    bool sinkFailed_ = false;
};

}  // namespace pelko::pop3

#endif
