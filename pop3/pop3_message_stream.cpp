#include "pop3/pop3_message_stream.h"

#include <cstring>

namespace pelko::pop3 {

void MessageStream::Put(const ByteSink& sink, const char* data, size_t length) {
    if (length == 0 || sinkFailed_) return;
    if (!sink.write(sink.context, data, length)) sinkFailed_ = true;
}

bool MessageStream::Feed(char* chunk, size_t length, const ByteSink& sink) {
    if (state_ == State::Finished) return true;
    // Output is written back into the chunk at `w` (never ahead of the read
    // position `r`, since unstuffing only drops bytes); `base` is where the
    // part of the chunk not yet handed on begins.
    size_t w = 0, base = 0;
    // Releases the held bytes in front of the byte at `r`.  Bytes held back
    // from the previous chunk may not fit in front of it: then what the
    // chunk holds so far and the held bytes go out first.
    auto releaseHeld = [&](size_t r) {
        if (heldLength_ == 0) return;
        if (w + heldLength_ <= r) {
            std::memcpy(chunk + w, held_, heldLength_);
            w += heldLength_;
        } else {
            Put(sink, chunk + base, w - base);
            Put(sink, held_, heldLength_);
            base = w = r;
        }
        heldLength_ = 0;
    };
    for (size_t r = 0; r < length; ++r) {
        unsigned char c = static_cast<unsigned char>(chunk[r]);
        switch (state_) {
            case State::LineStart:
                if (c == '.') {
                    held_[heldLength_++] = '.';
                    state_ = State::Dot;
                    continue;
                }
                releaseHeld(r);
                break;
            case State::Dot:
                if (c >= 32) {
                    --heldLength_;  // the stuffed dot
                    releaseHeld(r);
                    chunk[w++] = static_cast<char>(c);
                    state_ = State::Middle;
                    continue;
                }
                if (c == '\r') {
                    held_[heldLength_++] = '\r';
                    state_ = State::DotCr;
                    continue;
                }
                releaseHeld(r);
                break;
            case State::DotCr:
                if (c == '\n') {
                    // The terminator: the line end before it is dropped too.
                    heldLength_ = 0;
                    state_ = State::Finished;
                    Put(sink, chunk + base, w - base);
                    return true;
                }
                releaseHeld(r);
                break;
            case State::MiddleCr:
                if (c == '\n') {
                    held_[heldLength_++] = '\n';
                    state_ = State::LineStart;
                    continue;
                }
                releaseHeld(r);
                break;
            case State::Middle:
            case State::Finished:
                break;
        }
        // Inside a line: copy up to the next CR or LF in one run.
        size_t end = r;
        while (end < length && chunk[end] != '\r' && chunk[end] != '\n') ++end;
        if (end > r) {
            if (w != r) std::memmove(chunk + w, chunk + r, end - r);
            w += end - r;
        }
        if (end == length) {
            state_ = State::Middle;
            break;
        }
        held_[0] = chunk[end];
        heldLength_ = 1;
        state_ = chunk[end] == '\r' ? State::MiddleCr : State::LineStart;
        r = end;
    }
    Put(sink, chunk + base, w - base);
    return false;
}

}  // namespace pelko::pop3
