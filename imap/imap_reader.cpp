#include "imap/imap_reader.h"

#include <cstring>

#include "net/dialogue_trace.h"
#include "net/low_speed.h"
#include "net/socket_state.h"
#include "pelko.h"
#include "platform/clock.h"

namespace pelko::imap {

namespace {

// Consumed bytes are dropped from the front of the buffer once this many
// have piled up, so the buffer stays near the size of one line.
constexpr size_t kCompactAt = 64 * 1024;

ReadStatus FromTransport(int status) {
    return status == net::kTransportPeerClosed ? ReadStatus::Closed : ReadStatus::TimedOut;
}

}  // namespace

ReadStatus ResponseReader::Fill(int waitMs) {
    size_t taken = 0;
    int answer = 0;
    return FillPast(waitMs, 0, LiteralSink{}, taken, answer);
}

ReadStatus ResponseReader::FillPast(int waitMs, uint64_t length, const LiteralSink& sink, size_t& taken,
                                    int& answer) {
    taken = 0;
    if (waitMs <= 0) return ReadStatus::TimedOut;
    const int32_t own = socket_.timeoutMs;
    socket_.timeoutMs = waitMs;
    int size = 0, status = 0;
    char* block = socket_.Read(&size, &status, 0);
    socket_.timeoutMs = own;
    if (block == nullptr) return FromTransport(status);
    // The literal's part of the block is written from the block itself, so
    // message bytes are copied once on their way to the file.
    taken = static_cast<size_t>(size) < length ? static_cast<size_t>(size) : static_cast<size_t>(length);
    if (taken > 0 && answer == 0) answer = sink.write(sink.context, block, taken);
    if (offset_ >= kCompactAt) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(block + taken, static_cast<size_t>(size) - taken);
    socket_.Free(block);
    return ReadStatus::Ok;
}

ReadStatus ResponseReader::ReadLine(std::string& line, size_t limit, uint64_t end) {
    line.clear();
    size_t searched = offset_;
    for (;;) {
        size_t lf = buffer_.find('\n', searched);
        if (lf != std::string::npos) {
            size_t stop = lf > offset_ && buffer_[lf - 1] == '\r' ? lf - 1 : lf;
            if (stop - offset_ > limit) return ReadStatus::TooLong;
            line.assign(buffer_, offset_, stop - offset_);
            offset_ = lf + 1;
            if (offset_ == buffer_.size()) {
                buffer_.clear();
                offset_ = 0;
            }
            net::NoteReceived(socket_, line.c_str());
            return ReadStatus::Ok;
        }
        // Two more bytes than the limit may still be a CR and the LF.
        if (buffer_.size() - offset_ > limit + 2) return ReadStatus::TooLong;
        // What was searched, counted from the line's start: Fill may drop
        // the consumed bytes in front of it and move the line.
        const size_t searchedPast = buffer_.size() - offset_;
        uint64_t now = platform::MonotonicMs();
        ReadStatus status = Fill(now >= end ? 0 : static_cast<int>(end - now));
        if (status != ReadStatus::Ok) return status;
        searched = offset_ + searchedPast;
    }
}

ReadStatus ResponseReader::ReadLiteral(uint64_t length, const LiteralSink& sink) {
    net::NoteReceivedLiteral(static_cast<long long>(length));
    net::LowSpeedLimit pace(socket_.timeoutMs);
    int answer = 0;
    while (length > 0) {
        size_t buffered = buffer_.size() - offset_;
        if (buffered == 0) {
            // Nothing buffered: the block goes straight to the sink, and only
            // what follows the literal stays in the buffer.
            int waitMs = pace.NextWaitMs();
            if (pace.TooSlow()) return ReadStatus::TooSlow;
            buffer_.clear();
            offset_ = 0;
            size_t taken = 0;
            ReadStatus status = FillPast(waitMs, length, sink, taken, answer);
            if (status == ReadStatus::TimedOut) return ReadStatus::TooSlow;
            if (status != ReadStatus::Ok) return status;
            pace.Count(static_cast<int64_t>(taken + buffer_.size()));
            length -= taken;
            if (answer == 2) return ReadStatus::Cancelled;
            continue;
        }
        size_t take = buffered < length ? buffered : static_cast<size_t>(length);
        if (answer == 0) answer = sink.write(sink.context, buffer_.data() + offset_, take);
        offset_ += take;
        length -= take;
        if (offset_ == buffer_.size()) {
            buffer_.clear();
            offset_ = 0;
        }
        if (answer == 2) return ReadStatus::Cancelled;
    }
    return answer == 1 ? ReadStatus::SinkFailed : ReadStatus::Ok;
}

}  // namespace pelko::imap
