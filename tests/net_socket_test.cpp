// PSocket connection handling over loopback: connecting by address and by
// name, refused ports, failed look-ups, time-outs that stick, the peer's
// close, reuse after Close, the table of event windows and the local name.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/reply_deadline.h"
#include "pelko.h"
#include "platform/event_loop.h"
#include "platform/socket_api.h"
#include "support/event_window_class.h"
#include "support/scripted_peer.h"
#include "support/socket_timing.h"

using namespace pelko::test;
namespace plat = pelko::platform;

namespace {

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterEventWindowClass(); }
};

TEST_F(SocketTest, ConnectsByAddressAndByNameAndTalks) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        ScriptedPeer peer({Send("220 ready\r\n"), Expect("HELO x"), Send("250 ok\r\n"), Close()});
        PSocket s;
        ASSERT_EQ(s.Connect(host, peer.port(), 2), 0);
        EXPECT_EQ(s.IsConnected(), 1);
        EXPECT_EQ(s.stage, 2);
        EXPECT_STREQ(s.host, host);
        EXPECT_EQ(s.port, peer.port());
        // A control connection: requests never wait for delayed acknowledgements.
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        ASSERT_EQ(getsockopt(s.GetSocket(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay), &size), 0);
        EXPECT_EQ(noDelay, 1);
        char line[4096];
        ASSERT_EQ(s.ReadString(line, 4095), 0);
        EXPECT_STREQ(line, "220 ready");
        ASSERT_EQ(s.WriteString("HELO x\r\n", 8), 0);
        ASSERT_EQ(s.ReadString(line, 4095), 0);
        EXPECT_STREQ(line, "250 ok");
        EXPECT_EQ(s.ReadString(line, 4095), -3);
        peer.Join();
        EXPECT_EQ(peer.Failure(), "");
    }
}

TEST_F(SocketTest, RefusedPortGivesItsErrorNumber) {
    PSocket s;
    EXPECT_EQ(s.Connect("127.0.0.1", UnusedLoopbackPort(), 2), 10061);
    EXPECT_EQ(s.IsConnected(), 0);
}

// Look-ups by name go through a resolver that the tests play, so that no
// query ever leaves the machine: one that finds nothing, one that hangs.
std::atomic<int> g_resolverCalls{0};
int ResolverFindingNothing(const char*, plat::HostEntry*) {
    ++g_resolverCalls;
    return 11001;
}
int ResolverThatHangs(const char*, plat::HostEntry*) {
    ++g_resolverCalls;
    std::this_thread::sleep_for(std::chrono::seconds(6));
    return 11001;
}
struct ResolverScope {
    explicit ResolverScope(plat::NameResolver r) {
        g_resolverCalls = 0;
        plat::SetNameResolver(r);
    }
    ~ResolverScope() { plat::SetNameResolver(nullptr); }
};

TEST_F(SocketTest, HostBeginningWithDigitIsNeverLookedUp) {
    // A host that begins with a digit goes to the dotted conversion and never
    // to the resolver: the classic short forms of the loopback address
    // connect, and a name such as "1localhost" converts to the broadcast
    // address (checked without connecting: tests stay on the loopback).
    ResolverScope scope(ResolverFindingNothing);
    for (const char* host : {"127.1", "2130706433", "0x7f000001"}) {
        SCOPED_TRACE(host);
        ScriptedPeer peer({Send("hi\r\n"), Close()});
        PSocket s;
        EXPECT_EQ(s.Connect(host, peer.port(), 1), 0);
        EXPECT_EQ(s.peerAddress.address, plat::ParseDottedAddress("127.0.0.1"));
        peer.Join();
    }
    EXPECT_EQ(plat::ParseDottedAddress("1localhost"), 0xffffffffu);
    EXPECT_EQ(g_resolverCalls.load(), 0);
}

TEST_F(SocketTest, NameThatDoesNotResolveGivesHostNotFound) {
    ResolverScope scope(ResolverFindingNothing);
    PSocket s;
    auto start = std::chrono::steady_clock::now();
    // At once: far from the ten-second time-out.
    EXPECT_EQ(s.Connect("nonexistent.invalid", 25, 10), 11001);
    EXPECT_LT(ElapsedMs(start), 5000);
    EXPECT_EQ(g_resolverCalls.load(), 1);
}

int ResolverWithoutAddress(const char*, plat::HostEntry* entry) {
    ++g_resolverCalls;
    entry->addressLength = 0;
    return 0;
}

TEST_F(SocketTest, EntryWithoutAddressFailsInsteadOfReachingThisMachine) {
    // The fallback 0.0.0.0 must fail as an address that cannot be reached,
    // not end at whatever listens on this machine's port.
    ScriptedPeer peer({Send("220 wrong host\r\n"), Close()}, 1000);
    ResolverScope scope(ResolverWithoutAddress);
    PSocket s;
    EXPECT_EQ(s.Connect("empty.invalid", peer.port(), 1), 10049);
    EXPECT_EQ(s.peerAddress.address, 0u);
    EXPECT_EQ(s.IsConnected(), 0);
    EXPECT_EQ(g_resolverCalls.load(), 1);
}

TEST_F(SocketTest, HangingResolverEndsAtTheTimeOut) {
    ResolverScope scope(ResolverThatHangs);
    PSocket s;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Connect("slow.invalid", 25, 1), -2);
    long long ms = ElapsedMs(start);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 4000);  // the resolver hangs for six
    EXPECT_EQ(s.abortState, 1);
}

TEST_F(SocketTest, TimeOutSticksUntilOpen) {
    // The first peer stays silent far past the one-second time-out.
    ScriptedPeer peer({{Pause(5000), Close()}, {Send("hello\r\n"), Close()}}, 8000);
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 1), 0);
    ExpectReadStringTimesOut(s, 4000);
    // Every later wait fails at once.
    char line[100];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.ReadString(line, 99), -2);
    int length = 0, status = 0;
    EXPECT_EQ(s.Read(&length, &status, 0), nullptr);
    EXPECT_EQ(status, -2);
    EXPECT_LT(ElapsedMs(start), 900);  // no second one-second time-out
    // Close and connect again: Open resets the abort state, and the object
    // reads on the new connection (which the peer takes once the first
    // script is over).
    s.Close();
    EXPECT_EQ(s.IsConnect(), 0);
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 8), 0);
    EXPECT_EQ(s.abortState, 0);
    EXPECT_EQ(s.IsConnect(), 1);
    ASSERT_EQ(s.ReadString(line, 99), 0);
    EXPECT_STREQ(line, "hello");
    peer.Join();
}

TEST_F(SocketTest, ZeroSecondTimeOutEndsWaitsAlmostAtOnce) {
    ScriptedPeer peer({Pause(3000), Close()});
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 2), 0);
    s.timeoutMs = 0;  // what Connect(..., 0) sets
    char line[100];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.ReadString(line, 99), -2);
    EXPECT_LT(ElapsedMs(start), 1500);  // not the peer's three seconds
    peer.Join();
}

TEST_F(SocketTest, PeerCloseSeenDuringAnotherObjectsWaitSticks) {
    // A's peer closes while only B is waiting: B's wait pumps the thread's
    // queue, so A learns of the close, and every later wait of A fails at
    // once with it.
    ScriptedPeer quitting({Close()});
    ScriptedPeer slow({Pause(300), Send("late\r\n"), Pause(100), Close()});
    PSocket a, b;
    ASSERT_EQ(a.Connect("127.0.0.1", quitting.port(), 2), 0);
    ASSERT_EQ(b.Connect("127.0.0.1", slow.port(), 2), 0);
    char line[100];
    ASSERT_EQ(b.ReadString(line, 99), 0);
    EXPECT_STREQ(line, "late");
    EXPECT_EQ(a.abortState, -3);
    EXPECT_EQ(a.IsConnect(), 1);  // only a local Close clears it
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a.ReadString(line, 99), -3);
    EXPECT_EQ(a.GetMyDomainName(line, 99), 0);
    EXPECT_LT(ElapsedMs(start), 1000);  // at once, not after the two-second time-out
    quitting.Join();
    slow.Join();
}

TEST_F(SocketTest, ClosedObjectRefusesIo) {
    ScriptedPeer peer({Send("one\r\ntwo\r\n"), Pause(200), Close()});
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 2), 0);
    char line[100];
    ASSERT_EQ(s.ReadString(line, 99), 0);
    s.Close();
    EXPECT_EQ(s.IsConnect(), 0);
    EXPECT_EQ(s.IsConnected(), 0);
    EXPECT_EQ(s.GetSocket(), plat::kInvalidSocket);
    EXPECT_EQ(s.WriteString("x", 1), -1);
    EXPECT_EQ(s.ReadString(line, 99), -1);  // the buffered "two" went with Close
    int status = 0;
    EXPECT_EQ(s.Read(nullptr, &status, 0), nullptr);
    EXPECT_EQ(status, -1);
    peer.Join();
}

// A reply read through a ReplyDeadline ends at its one time-out even when
// the peer never stops sending: once the time is up, lines already received
// are handed out but no more are fetched.
TEST_F(SocketTest, ReplyDeadlineEndsAReplyThatNeverStops) {
    ScriptedPeer peer({Repeat("250-more of the same\r\n", 0, 6000)}, 8000);
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 1), 0);
    auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    pelko::net::ReplyDeadline deadline(s);
    char line[256];
    long long lines = 0;
    int result = 0;
    while (seconds() < 10 && (result = deadline.ReadLine(line, 255)) == 0) ++lines;
    double took = seconds();
    EXPECT_EQ(result, -2) << lines << " lines";
    EXPECT_EQ(s.abortState, PELKO_ABORT_TIMEOUT);
    EXPECT_GT(lines, 0);
    EXPECT_LT(took, 4.0) << "a one-second time-out, not the peer's six seconds";
    s.Close();
    peer.Join();
}

TEST_F(SocketTest, ReusedObjectReadsAndWritesAfterClose) {
    std::vector<std::vector<PeerStep>> scripts;
    for (int i = 0; i < 3; ++i)
        scripts.push_back({Send("+OK " + std::to_string(i) + "\r\n"), Expect("QUIT"), Send("+OK bye\r\n"), Pause(100)});
    ScriptedPeer peer(scripts);
    PSocket s;
    char line[100];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 2), 0) << i;
        ASSERT_EQ(s.ReadString(line, 99), 0);
        EXPECT_EQ(std::string(line), "+OK " + std::to_string(i));
        ASSERT_EQ(s.WriteString("QUIT\r\n", 6), 0);
        ASSERT_EQ(s.ReadString(line, 99), 0);
        EXPECT_STREQ(line, "+OK bye");
        s.Close();
    }
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
}

TEST_F(SocketTest, TableHolds256WindowsAndFreesEntriesOnDestruction) {
    int closed = UnusedLoopbackPort();
    std::vector<std::unique_ptr<PSocket>> objects;
    for (int i = 0; i < 256; ++i) {
        objects.push_back(std::make_unique<PSocket>());
        ASSERT_EQ(objects.back()->Connect("127.0.0.1", closed, 1), 10061) << i;
        objects.back()->Close();
    }
    // The 257th gets a window but no entry: it reports -1 and never waits.
    PSocket extra;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(extra.Connect("127.0.0.1", closed, 5), -1);
    EXPECT_NE(extra.eventWindow, 0u);
    EXPECT_LT(ElapsedMs(start), 2500);  // not the five-second time-out
    // Destroying one frees exactly its entry, which the next object takes.
    objects.erase(objects.begin() + 100);
    PSocket next;
    EXPECT_EQ(next.Connect("127.0.0.1", closed, 1), 10061);
    // The window without an entry may take a freed one on its next call.
    objects.erase(objects.begin());
    EXPECT_EQ(extra.Connect("127.0.0.1", closed, 1), 10061);
}

TEST_F(SocketTest, ObjectsOnSeveralThreadsKeepToTheirOwn) {
    // Each thread's objects get their events from that thread's queue, and
    // one thread's time-out does not touch another's connection.
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    for (int t = 0; t < kThreads; ++t) {
        std::vector<PeerStep> script;
        for (int i = 0; i < 50; ++i) {
            script.push_back(Expect("PING " + std::to_string(i)));
            script.push_back(Send("PONG " + std::to_string(t) + " " + std::to_string(i) + "\r\n"));
        }
        script.push_back(Pause(t == 0 ? 1300 : 0));
        peers.push_back(std::make_unique<ScriptedPeer>(script));
    }
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            PSocket s;
            if (s.Connect("127.0.0.1", peers[t]->port(), 1) != 0) {
                failures[t] = "connect";
                return;
            }
            char line[100];
            for (int i = 0; i < 50; ++i) {
                std::string ping = "PING " + std::to_string(i) + "\r\n";
                std::string want = "PONG " + std::to_string(t) + " " + std::to_string(i);
                if (s.WriteString(ping.data(), static_cast<int>(ping.size())) != 0 || s.ReadString(line, 99) != 0 ||
                    want != line) {
                    failures[t] = "round trip " + std::to_string(i);
                    return;
                }
            }
            // Thread 0 waits into its time-out while the others finish.
            if (t == 0 && s.ReadString(line, 99) != -2) failures[t] = "no time-out";
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST_F(SocketTest, LocalNameOfLoopback) {
    ScriptedPeer peer({Pause(500), Close()});
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 2), 0);
    char name[256];
    EXPECT_EQ(s.GetMyDomainName(name, 255), 9);
    EXPECT_STREQ(name, "localhost");
    EXPECT_EQ(s.GetMyDomainName(name, 4), 4);
    EXPECT_STREQ(name, "loca");
    EXPECT_EQ(s.stage, 2);
    s.Close();
    EXPECT_EQ(s.GetMyDomainName(name, 255), 0);
    EXPECT_STREQ(name, "");
    peer.Join();
}

}  // namespace
