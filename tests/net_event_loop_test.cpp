// The event windows under PSocket: timers, posting from other threads, the
// re-enabling rules of socket events, cancelled blocking calls and abandoned
// host look-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/socket_api.h"
#include "support/scripted_peer.h"

namespace plat = pelko::platform;

namespace {

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

struct Seen {
    unsigned message;
    uintptr_t messageWord;
    intptr_t eventWord;
};
std::vector<Seen> gSeen;
bool gCancelOnTimer = false;

intptr_t Recorder(plat::WindowHandle, unsigned message, uintptr_t messageWord, intptr_t eventWord) {
    gSeen.push_back({message, messageWord, eventWord});
    if (message == plat::kTimerMessage && gCancelOnTimer) plat::CancelBlockingCall();
    return 0;
}

// Pumps for `ms` milliseconds.
void PumpFor(int ms) {
    auto start = Clock::now();
    while (ElapsedMs(start) < ms) plat::PumpOneMessage();
}

std::vector<unsigned> Codes(unsigned message) {
    std::vector<unsigned> codes;
    for (const Seen& s : gSeen)
        if (s.message == message) codes.push_back(plat::EventWordLow(s.eventWord));
    return codes;
}

class EventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::RegisterWindowClass("RecorderWindow", Recorder);
        window = plat::CreateEventWindow("RecorderWindow");
        ASSERT_NE(window, 0u);
        gSeen.clear();
        gCancelOnTimer = false;
    }
    void TearDown() override {
        plat::DestroyEventWindow(window);
        for (plat::SocketHandle s : sockets) plat::CloseSocket(s);
    }
    // A connected loopback pair: `ours` and the peer's end.
    void ConnectedPair(plat::SocketHandle& ours, plat::SocketHandle& theirs) {
        plat::SocketHandle listener = plat::OpenTcpSocket();
        plat::Ipv4SocketAddress a{};
        a.family = plat::kAddressFamilyInternet;
        a.address = plat::ParseDottedAddress("127.0.0.1");
        ASSERT_EQ(plat::Bind(listener, a), 0);
        ASSERT_EQ(plat::Listen(listener, 1), 0);
        ASSERT_EQ(plat::GetSocketName(listener, &a), 0);
        ours = plat::OpenTcpSocket();
        ASSERT_EQ(plat::Connect(ours, a), 0);
        theirs = plat::Accept(listener, nullptr);
        ASSERT_NE(theirs, plat::kInvalidSocket);
        plat::CloseSocket(listener);
        sockets.push_back(ours);
        sockets.push_back(theirs);
    }
    plat::WindowHandle window = 0;
    std::vector<plat::SocketHandle> sockets;
};

TEST_F(EventLoopTest, TimerRepeatsAndKillingItDropsAWaitingTick) {
    ASSERT_TRUE(plat::SetWindowTimer(window, 10, 30));
    auto start = Clock::now();
    PumpFor(200);
    long long pumped = ElapsedMs(start);
    // It repeats, and never faster than its period over the time really
    // pumped (a busy machine may hold a tick back, never bring one early).
    long long ticks = static_cast<long long>(Codes(plat::kTimerMessage).size());
    EXPECT_GE(ticks, 2);
    EXPECT_LE(ticks, pumped / 30 + 1);
    EXPECT_EQ(gSeen.front().messageWord, 10u);
    // A tick that became due behind another message waits in the queue;
    // killing the timer removes it.
    gSeen.clear();
    ASSERT_TRUE(plat::SetWindowTimer(window, 10, 10));
    ASSERT_TRUE(plat::PostWindowMessage(window, plat::kUserMessage, 1, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(plat::PumpOneMessage());
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].message, plat::kUserMessage);
    EXPECT_TRUE(plat::KillWindowTimer(window, 10));
    PumpFor(60);
    EXPECT_EQ(gSeen.size(), 1u);
    EXPECT_FALSE(plat::KillWindowTimer(window, 10));
}

TEST_F(EventLoopTest, PostFromAnotherThreadEndsTheSleepAtOnce) {
    // The pump is asleep in its 50 ms poll when the post comes: the post
    // must end the sleep early.  A pump that slept on would see every post
    // some 45 ms late; the best of a few rounds is far below that even when
    // a busy machine delays one round.
    long long best = 1000;
    for (int round = 0; round < 5 && best >= 25; ++round) {
        gSeen.clear();
        Clock::time_point posted;
        std::thread poster([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            posted = Clock::now();
            plat::PostWindowMessage(window, plat::kUserMessage + 5, 7, 8);
        });
        auto start = Clock::now();
        while (gSeen.empty() && ElapsedMs(start) < 1000) plat::PumpOneMessage();
        auto seen = Clock::now();
        poster.join();
        ASSERT_EQ(gSeen.size(), 1u);
        EXPECT_EQ(gSeen[0].message, plat::kUserMessage + 5);
        best = std::min<long long>(best, std::chrono::duration_cast<std::chrono::milliseconds>(seen - posted).count());
    }
    EXPECT_LT(best, 25);
    // Messages of a destroyed window are dropped.
    plat::PostWindowMessage(window, plat::kUserMessage, 0, 0);
    plat::DestroyEventWindow(window);
    EXPECT_FALSE(plat::PostWindowMessage(window, plat::kUserMessage, 0, 0));
    PumpFor(20);
    EXPECT_EQ(gSeen.size(), 1u);
}

TEST_F(EventLoopTest, SocketEventsFollowTheReEnablingRules) {
    plat::SocketHandle ours, theirs;
    ConnectedPair(ours, theirs);
    const unsigned msg = plat::kUserMessage + 102;
    ASSERT_EQ(plat::AsyncSelect(ours, window, msg, 1 | 2 | 16 | 32), 0);
    // A connected socket reports that it is writable once.
    PumpFor(30);
    EXPECT_EQ(Codes(msg), std::vector<unsigned>({plat::kEventWrite}));
    gSeen.clear();

    ASSERT_EQ(plat::Send(theirs, "abc", 3), 3);
    PumpFor(30);
    ASSERT_EQ(Codes(msg), std::vector<unsigned>({plat::kEventRead}));
    EXPECT_EQ(gSeen[0].messageWord, ours);
    // More data without a receive: no new read event.
    ASSERT_EQ(plat::Send(theirs, "def", 3), 3);
    PumpFor(30);
    EXPECT_EQ(Codes(msg).size(), 1u);
    // A receive that leaves data behind re-enables it; so does one that
    // takes everything, but then nothing is left to report.
    char buf[16];
    ASSERT_EQ(plat::Recv(ours, buf, 2), 2);
    PumpFor(30);
    EXPECT_EQ(Codes(msg).size(), 2u);
    // The peer closes while data is still unread: the close waits behind it.
    plat::Shutdown(theirs, plat::kShutdownSend);
    PumpFor(30);
    EXPECT_EQ(Codes(msg).size(), 2u);
    ASSERT_EQ(plat::Recv(ours, buf, sizeof buf), 4);
    PumpFor(30);
    EXPECT_EQ(Codes(msg), std::vector<unsigned>({plat::kEventRead, plat::kEventRead, plat::kEventClose}));
    EXPECT_EQ(plat::Recv(ours, buf, sizeof buf), 0);
    PumpFor(30);
    EXPECT_EQ(Codes(msg).size(), 3u);  // one close event only
}

TEST_F(EventLoopTest, ClosingASocketDropsItsWaitingEvents) {
    plat::SocketHandle ours, theirs;
    ConnectedPair(ours, theirs);
    const unsigned msg = plat::kUserMessage + 102;
    ASSERT_EQ(plat::AsyncSelect(ours, window, msg, 1 | 2 | 16 | 32), 0);
#ifdef _WIN32
    // Windows Sockets posts the write event itself, at once: it is waiting
    // in the queue after a moment ...
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
#else
    // One step with an empty queue polls and queues the write event ...
    EXPECT_FALSE(plat::PumpOneMessage());
#endif
    // ... which must not outlive the socket: its number may come back.
    ASSERT_EQ(plat::CloseSocket(ours), 0);
    sockets.erase(sockets.begin());
    PumpFor(20);
    EXPECT_TRUE(gSeen.empty());
}

TEST_F(EventLoopTest, ConnectEventCarriesTheOutcome) {
    plat::Ipv4SocketAddress a{};
    a.family = plat::kAddressFamilyInternet;
    a.address = plat::ParseDottedAddress("127.0.0.1");
    a.port = plat::NetworkPort(pelko::test::UnusedLoopbackPort());
    plat::SocketHandle s = plat::OpenTcpSocket();
    sockets.push_back(s);
    const unsigned msg = plat::kUserMessage + 102;
    ASSERT_EQ(plat::AsyncSelect(s, window, msg, 1 | 2 | 16 | 32), 0);
    int r = plat::Connect(s, a);
    if (r != 0) {
        EXPECT_EQ(plat::LastSocketError(), plat::kErrWouldBlock);
    }
    PumpFor(50);
    ASSERT_EQ(Codes(msg), std::vector<unsigned>({plat::kEventConnect}));
    EXPECT_EQ(plat::EventWordError(gSeen[0].eventWord), 10061u);
}

TEST_F(EventLoopTest, TimerCancelsABlockingReceive) {
    plat::SocketHandle ours, theirs;
    ConnectedPair(ours, theirs);
    gCancelOnTimer = true;
    ASSERT_TRUE(plat::SetWindowTimer(window, 10, 100));
    char buf[16];
    auto start = Clock::now();
    EXPECT_EQ(plat::Recv(ours, buf, sizeof buf), -1);
    EXPECT_EQ(plat::LastSocketError(), plat::kErrInterrupted);
    // Ended by the timer: not before it, and long before a receive that
    // nothing cancels would end (never).
    EXPECT_GE(ElapsedMs(start), 90);
    EXPECT_LT(ElapsedMs(start), 5000);
    EXPECT_FALSE(plat::IsBlockingCallInProgress());
    EXPECT_EQ(plat::CancelBlockingCall(), plat::kErrInvalid);
    plat::KillWindowTimer(window, 10);
    // Data that is there is taken without waiting.
    ASSERT_EQ(plat::Send(theirs, "x", 1), 1);
    EXPECT_EQ(plat::Recv(ours, buf, sizeof buf), 1);
    // In non-blocking mode the call fails at once.
    ASSERT_EQ(plat::SetNonBlocking(ours, true), 0);
    EXPECT_EQ(plat::Recv(ours, buf, sizeof buf), -1);
    EXPECT_EQ(plat::LastSocketError(), plat::kErrWouldBlock);
}

TEST_F(EventLoopTest, TimerCancelsABlockingAccept) {
    // A listener in blocking mode with nobody connecting: the accept waits by
    // pumping, so the timer can end it; a connection that is waiting is
    // taken at once.
    plat::SocketHandle listener = plat::OpenTcpSocket();
    sockets.push_back(listener);
    plat::Ipv4SocketAddress a{};
    a.family = plat::kAddressFamilyInternet;
    a.address = plat::ParseDottedAddress("127.0.0.1");
    ASSERT_EQ(plat::Bind(listener, a), 0);
    ASSERT_EQ(plat::Listen(listener, 1), 0);
    ASSERT_EQ(plat::GetSocketName(listener, &a), 0);
    gCancelOnTimer = true;
    ASSERT_TRUE(plat::SetWindowTimer(window, 10, 100));
    auto start = Clock::now();
    EXPECT_EQ(plat::Accept(listener, nullptr), plat::kInvalidSocket);
    EXPECT_EQ(plat::LastSocketError(), plat::kErrInterrupted);
    EXPECT_LT(ElapsedMs(start), 5000);  // an accept nobody cancels would never end
    plat::KillWindowTimer(window, 10);
    gCancelOnTimer = false;
    plat::SocketHandle client = plat::OpenTcpSocket();
    sockets.push_back(client);
    ASSERT_EQ(plat::Connect(client, a), 0);
    plat::SocketHandle accepted = plat::Accept(listener, nullptr);
    ASSERT_NE(accepted, plat::kInvalidSocket);
    sockets.push_back(accepted);
}

TEST_F(EventLoopTest, BlockingSendTakesEverythingWhileTheReaderDrains) {
    plat::SocketHandle ours, theirs;
    ConnectedPair(ours, theirs);
    const size_t total = 16u << 20;
    size_t got = 0;
    std::thread reader([&] {
        std::vector<char> buf(1 << 16);
        while (got < total) {
            long n = plat::Recv(theirs, buf.data(), buf.size());
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    });
    std::string data(total, 's');
    EXPECT_EQ(plat::Send(ours, data.data(), data.size()), static_cast<long>(total));
    reader.join();
    EXPECT_EQ(got, total);
}

TEST_F(EventLoopTest, LookUpsReportAndCanBeAbandoned) {
    alignas(plat::HostEntry) char entry[plat::kHostEntryBufferSize] = {};
    const unsigned msg = plat::kUserMessage + 101;
    uintptr_t h = plat::AsyncLookupByName(window, msg, "localhost", entry, sizeof entry);
    ASSERT_NE(h, 0u);
    auto start = Clock::now();
    while (gSeen.empty() && ElapsedMs(start) < 2000) plat::PumpOneMessage();
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].messageWord, h);
    EXPECT_EQ(plat::EventWordError(gSeen[0].eventWord), 0u);
    const plat::HostEntry* found = reinterpret_cast<const plat::HostEntry*>(entry);
    EXPECT_EQ(found->addressLength, 4);
    EXPECT_EQ(found->address, plat::ParseDottedAddress("127.0.0.1"));
    EXPECT_EQ(plat::CancelAsyncRequest(h), plat::kErrInvalid);  // already done

    // An abandoned look-up never writes its buffer nor posts.
    gSeen.clear();
    char scratch[plat::kHostEntryBufferSize];
    std::fill(scratch, scratch + sizeof scratch, 'Q');
    h = plat::AsyncLookupByAddress(window, msg, plat::ParseDottedAddress("127.0.0.1"), scratch, sizeof scratch);
    ASSERT_NE(h, 0u);
    if (plat::CancelAsyncRequest(h) == 0) {
        PumpFor(100);
        EXPECT_TRUE(gSeen.empty());
        EXPECT_EQ(std::string(scratch, 4), "QQQQ");
    }
    // A buffer that is too small is refused.
    EXPECT_EQ(plat::AsyncLookupByName(window, msg, "localhost", scratch, 100), 0u);
}

}  // namespace
