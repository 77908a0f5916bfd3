// PSocket line and block I/O against a scripted loopback peer: how lines are
// cut from the received bytes, the length limit, Read in normal and peek
// mode, large writes drained by write events, and the peer's close.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pelko.h"
#include "support/event_window_class.h"
#include "support/scripted_peer.h"
#include "support/socket_timing.h"

using namespace pelko::test;

namespace {

class LineIoTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterEventWindowClass(); }
};

// One ReadString result: its code and, for 0, the line.
struct Result {
    int code;
    std::string line;
};

struct LineCase {
    const char* name;
    std::vector<PeerStep> script;
    int maxLength;
    std::vector<Result> expected;
};

TEST_F(LineIoTest, LinesAreCutFromTheStream) {
    const std::vector<LineCase> cases = {
        {"two lines in one segment", {Send("250-first\r\n250 last\r\n"), Pause(300)}, 4095,
         {{0, "250-first"}, {0, "250 last"}}},
        {"CR ends a segment, LF begins the next", {Send("abc\r"), Pause(100), Send("\ndef\r\n"), Pause(100)}, 4095,
         {{0, "abc"}, {0, "def"}}},
        {"line arrives in pieces", {Send("+OK pa"), Pause(60), Send("rt"), Pause(60), Send("s\r\n")}, 4095,
         {{0, "+OK parts"}}},
        {"bare LF", {Send("one\ntwo\r\n"), Pause(100)}, 4095, {{0, "one"}, {0, "two"}}},
        {"bare CR stays in the line", {Send("a\rb\r\r\n"), Pause(100)}, 4095, {{0, "a\rb\r"}}},
        {"empty lines", {Send("\r\n\n.\r\n"), Pause(100)}, 4095, {{0, ""}, {0, ""}, {0, "."}}},
        {"exactly the maximum", {Send("12345\r\n"), Pause(100)}, 5, {{0, "12345"}}},
        {"one over the maximum loses two", {Send("123456\r\nnext\r\n"), Pause(100)}, 5, {{0, "1234"}, {0, "next"}}},
        {"a long line in pieces is cut the same way",
         {Send(std::string(3000, 'a')), Pause(50), Send(std::string(3000, 'b') + "\r"), Pause(50), Send("\nok\n")},
         4095, {{0, std::string(3000, 'a') + std::string(1094, 'b')}, {0, "ok"}}},
        {"cut at the CR of a split terminator", {Send("abcdefg\r"), Pause(50), Send("\nz\n")}, 5,
         {{0, "abcd"}, {0, "z"}}},
        {"peer closes after a line", {Send("221 bye\r\n"), Close()}, 4095, {{0, "221 bye"}, {-3, ""}, {-3, ""}}},
        {"peer closes after half a line", {Send("221 by"), Close()}, 4095, {{0, "221 by"}, {-3, ""}}},
        {"peer closes after a pause", {Send("x\r\n"), Pause(100), Send("half"), Pause(100), Close()}, 4095,
         {{0, "x"}, {0, "half"}, {-3, ""}}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        PSocket s;
        ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 2), 0);
        for (const Result& want : c.expected) {
            char line[4096];
            std::memset(line, 'X', sizeof line);
            int r = s.ReadString(line, c.maxLength);
            EXPECT_EQ(r, want.code);
            EXPECT_EQ(std::string(line), want.line);
        }
        peer.Join();
    }
}

TEST_F(LineIoTest, EndlessLineEndsAtTheTimeOutInBoundedMemory) {
    // A line that never ends: its bytes keep coming, so no wait is ever
    // needed, or they trickle in until just before the time-out and stop, so
    // the wait after the last one must get only what is left of it.  Either
    // way the call ends at the time-out.
    std::vector<PeerStep> trickle;
    for (int i = 0; i < 6; ++i) {
        trickle.push_back(Send("x"));
        trickle.push_back(Pause(150));
    }
    trickle.push_back(Pause(3500));  // then it closes, well after the time-out
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    peers.push_back(std::make_unique<ScriptedPeer>([](int fd) {
        std::string chunk(16384, 'x');
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(6000);
        while (std::chrono::steady_clock::now() < end && ScriptedPeer::SendAll(fd, chunk)) {
        }
    }));
    peers.push_back(std::make_unique<ScriptedPeer>(trickle));
    for (auto& peer : peers) {
        PSocket s;
        ASSERT_EQ(s.Connect("127.0.0.1", peer->port(), 1), 0);
        ExpectReadStringTimesOut(s, 3000);  // long before either peer stops
        EXPECT_LT(s.receiveBuffer.Capacity, 64 * 1024);
        s.Close();
        peer->Join();
    }
}

TEST_F(LineIoTest, BufferedLinesNeedNoSecondReceive) {
    ScriptedPeer peer({Send("250-a\r\n250-b\r\n250 c\r\n"), Pause(300)});
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 1), 0);
    char line[100];
    ASSERT_EQ(s.ReadString(line, 99), 0);
    EXPECT_STREQ(line, "250-a");
    // The rest stays buffered and is handed out without touching the socket,
    // in place: the offset moves, the buffer is not compacted.
    EXPECT_EQ(s.receiveBuffer.Length - s.receiveOffset, 14);
    EXPECT_EQ(s.receiveOffset, 7);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(s.ReadString(line, 99), 0);
    EXPECT_STREQ(line, "250-b");
    // Still in place: no receive (which compacts the buffer) came between.
    EXPECT_EQ(s.receiveOffset, 14);
    EXPECT_EQ(s.receiveBuffer.Length, 21);
    ASSERT_EQ(s.ReadString(line, 99), 0);
    EXPECT_STREQ(line, "250 c");
    EXPECT_LT(ElapsedMs(start), 2000);  // no wait for the peer's next bytes
    EXPECT_EQ(s.receiveBuffer.Length, 0);
    EXPECT_EQ(s.receiveOffset, 0);
    s.Close();
    peer.Join();
}

TEST_F(LineIoTest, ReadReturnsBufferedBytesThenWaits) {
    ScriptedPeer peer({Send("a\r\nb\r\nc"), Pause(200), Send("more"), Pause(100), Close()});
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 2), 0);
    char line[100];
    ASSERT_EQ(s.ReadString(line, 99), 0);
    EXPECT_STREQ(line, "a");
    int length = -1, status = -1;
    char* block = s.Read(&length, &status, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(block, length), "b\r\nc");
    EXPECT_EQ(block[length], '\0');
    s.Free(block);
    EXPECT_EQ(s.receiveBuffer.Length, 0);
    // Nothing is buffered now: the next call waits for the next bytes.
    block = s.Read(&length, &status, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, length), "more");
    s.Free(block);
    block = s.Read(&length, &status, 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(status, -3);
    peer.Join();
}

TEST_F(LineIoTest, PeekLeavesEverythingInPlace) {
    ScriptedPeer peer({Send("L1\r\nrest"), Pause(3000), Close()});
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 2), 0);
    char line[100];
    ASSERT_EQ(s.ReadString(line, 99), 0);  // buffers "rest" behind the line
    int length = 0, status = 0;
    // With nothing left in the socket, peek gives the buffered bytes only.
    for (int i = 0; i < 2; ++i) {
        char* block = s.Read(&length, &status, 1);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::string(block, length), "rest");
        s.Free(block);
    }
    EXPECT_EQ(s.receiveBuffer.Length - s.receiveOffset, 4);
    char* block = s.Read(&length, &status, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, length), "rest");
    s.Free(block);
    // An empty peek reports -3 without waiting.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Read(&length, &status, 1), nullptr);
    EXPECT_EQ(status, -3);
    EXPECT_LT(ElapsedMs(start), 1500);  // not when the peer next sends, nor at the time-out
    peer.Join();
}

TEST_F(LineIoTest, PeekJoinsBufferedAndWaitingBytes) {
    ScriptedPeer peer({Send("L1\r\nbuf"), Pause(150), Send("sock"), Pause(400), Close()});
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 2), 0);
    char line[100];
    ASSERT_EQ(s.ReadString(line, 99), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int length = 0, status = 0;
    char* block = s.Read(&length, &status, 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, length), "bufsock");
    s.Free(block);
    block = s.Read(&length, &status, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, length), "buf");  // the socket's bytes stayed there
    s.Free(block);
    block = s.Read(&length, &status, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, length), "sock");
    s.Free(block);
    peer.Join();
}

// A reader that takes `total` bytes in small slices with pauses, so that the
// writer's stack fills up again and again.
void SlowReader(int fd, size_t total, size_t* got) {
    char buf[65536];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (*got < total && std::chrono::steady_clock::now() < deadline) {
#ifdef _WIN32  // Windows Sockets' poll
        WSAPOLLFD p{static_cast<SOCKET>(fd), POLLIN, 0};
        if (WSAPoll(&p, 1, 100) <= 0) continue;
#else
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
#endif
        long n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        *got += static_cast<size_t>(n);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

TEST_F(LineIoTest, LargeWriteDrainsThroughWriteEvents) {
    const size_t total = 24u << 20;
    size_t got = 0;
    ScriptedPeer peer([&](int fd) { SlowReader(fd, total, &got); });
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 2), 0);
    std::string data(total, 'x');
    for (size_t i = 0; i < total; i += 4096) data[i] = static_cast<char>('a' + (i / 4096) % 26);
    ASSERT_EQ(s.WriteString(data.data(), static_cast<int>(total)), 0);
    EXPECT_EQ(s.sendOffset, 0);
    EXPECT_EQ(s.sendBuffer.Length, 0);
    EXPECT_EQ(s.lastError, 10035u);  // the stack refused part of it at first
    peer.Join();
    EXPECT_EQ(got, total);
}

TEST_F(LineIoTest, LargeWriteTimesOutWhenNobodyReads) {
    // The peer never reads; it goes when the test is done (within 8 s).
    std::atomic<bool> done{false};
    ScriptedPeer peer([&done](int) {
        for (int i = 0; i < 800 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 1), 0);
    std::string data(32u << 20, 'y');  // far more than both stacks hold
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.WriteString(data.data(), static_cast<int>(data.size())), -2);
    long long ms = ElapsedMs(start);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 3000);  // the one-second time-out, not the peer's going
    EXPECT_EQ(s.abortState, 1);
    EXPECT_GT(s.sendBuffer.Length, 0);
    // Later writes queue behind the unsent bytes and fail at once.
    EXPECT_EQ(s.WriteString("QUIT\r\n", 6), -2);
    done = true;
    s.Close();
    peer.Join();
}

TEST_F(LineIoTest, ResetByPeerDuringWrite) {
    // The peer closes without reading: its stack answers with a reset, and
    // the write reports an error rather than success.
    ScriptedPeer peer([](int fd) {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 2), 0);
    std::string data(64u << 20, 'z');
    int r = s.WriteString(data.data(), static_cast<int>(data.size()));
    EXPECT_TRUE(r == -3 || r == 10054 || r == 10058) << r;
    peer.Join();
}

}  // namespace
