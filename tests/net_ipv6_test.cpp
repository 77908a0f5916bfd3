// PSocket over IPv6 on the loopback ::1: address forms, a name with both
// kinds of address (played by the resolver seam, so no query leaves the
// machine), a first address that refuses or never answers, and the one
// time-out shared by every attempt.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "pelko.h"
#include "platform/event_loop.h"
#include "platform/socket_api.h"
#include "support/event_window_class.h"
#include "support/scripted_peer.h"
#include "support/socket_timing.h"

using namespace pelko::test;
namespace plat = pelko::platform;

namespace {

class Ipv6Test : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterEventWindowClass();
        if (!Ipv6LoopbackAvailable()) GTEST_SKIP() << "this machine has no IPv6 loopback ::1";
    }
    void TearDown() override { plat::SetAddressResolver(nullptr); }
};

plat::NetAddress Loopback(int family) {
    plat::NetAddress a;
    if (family == 6) EXPECT_TRUE(plat::ParseIpv6Address("::1", &a));
    else a = plat::Ipv4Address(plat::ParseDottedAddress("127.0.0.1"), 0);
    return a;
}

// The addresses that the played resolver gives for every name.
std::vector<int> g_families;
int PlayedResolver(const char*, plat::AddressList* list) {
    for (int family : g_families) plat::AddToAddressList(*list, Loopback(family));
    return 0;
}

#ifdef _WIN32
void CloseTestSocket(int fd) { closesocket(static_cast<SOCKET>(fd)); }
#else
void CloseTestSocket(int fd) { close(fd); }
#endif

// A listener that never completes a connection: its queue of one is taken
// by a connection nobody accepts, so later connects stay unanswered.
struct DeadListener {
    int listener = -1, filler = -1;
    DeadListener(int family, int port) {
        plat::NetAddress a = Loopback(family);
        a.port = plat::NetworkPort(port);
        sockaddr_storage s{};
        socklen_t length;
        if (family == 6) {
            auto* s6 = reinterpret_cast<sockaddr_in6*>(&s);
            s6->sin6_family = AF_INET6;
            std::memcpy(&s6->sin6_addr, a.bytes, 16);
            s6->sin6_port = a.port;
            length = sizeof *s6;
        } else {
            auto* s4 = reinterpret_cast<sockaddr_in*>(&s);
            s4->sin_family = AF_INET;
            std::memcpy(&s4->sin_addr, a.bytes, 4);
            s4->sin_port = a.port;
            length = sizeof *s4;
        }
        listener = static_cast<int>(socket(s.ss_family, SOCK_STREAM, 0));
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&s), length), 0);
        EXPECT_EQ(listen(listener, 0), 0);
        filler = static_cast<int>(socket(s.ss_family, SOCK_STREAM, 0));
        EXPECT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&s), length), 0);
    }
    ~DeadListener() {
        CloseTestSocket(filler);
        CloseTestSocket(listener);
    }
};

TEST_F(Ipv6Test, LiteralsConnectWithoutLookUpUnderTheSameHandle) {
    g_families = {};
    plat::SetAddressResolver(PlayedResolver);  // any look-up would find nothing
    for (const char* host : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
        SCOPED_TRACE(host);
        ScriptedPeer peer({Send("220 six\r\n"), Expect("HELO x"), Close()}, 5000, true);
        PSocket s;
        unsigned handle = s.Open();
        ASSERT_EQ(s.Connect(host, peer.port(), 2), 0);
#ifdef _WIN32
        // Windows Sockets cannot give a new socket a chosen number: the
        // object holds the IPv6 socket under its own.
        EXPECT_NE(s.GetSocket(), handle);
        handle = s.GetSocket();
#else
        EXPECT_EQ(s.GetSocket(), handle);  // the IPv6 socket took the handle's number
#endif
        EXPECT_EQ(s.peerAddress.family, plat::kAddressFamilyInternet6);
        EXPECT_EQ(plat::HostPort(s.peerAddress.port), peer.port());
        EXPECT_EQ(s.peerAddress.address, 0u);
        EXPECT_STREQ(s.host, host);
        char line[4096];
        ASSERT_EQ(s.ReadString(line, 4095), 0);
        EXPECT_STREQ(line, "220 six");
        EXPECT_EQ(s.WriteString("HELO x\r\n", 8), 0);
        // The local name of the IPv6 end: whatever the system knows of ::1
        // (often nothing), never more than asked for.
        char name[8];
        int n = s.GetMyDomainName(name, 7);
        EXPECT_EQ(n, static_cast<int>(std::strlen(name)));
        EXPECT_LE(n, 7);
        // Connecting again without Close leaves the connection alone.
        EXPECT_EQ(s.Connect("127.0.0.1", peer.port(), 2), 10056);
        EXPECT_EQ(s.GetSocket(), handle);
        peer.Join();
        EXPECT_EQ(peer.Failure(), "");
        // The same object goes back to IPv4 after Close.
        s.Close();
        ScriptedPeer four({Send("220 four\r\n"), Close()});
        ASSERT_EQ(s.Connect("127.0.0.1", four.port(), 2), 0);
        EXPECT_EQ(s.peerAddress.family, plat::kAddressFamilyInternet);
        ASSERT_EQ(s.ReadString(line, 4095), 0);
        EXPECT_STREQ(line, "220 four");
    }
}

TEST_F(Ipv6Test, NameWithBothAddressesConnectsToTheFirstThatAnswers) {
    plat::SetAddressResolver(PlayedResolver);
    struct Case {
        std::vector<int> order;  // the resolver's answer
        int listening;           // the family the peer listens on
    } cases[] = {{{6, 4}, 6}, {{6, 4}, 4}, {{4, 6}, 6}, {{4, 6}, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.order[0]) + "," + std::to_string(c.order[1]) + " peer " +
                     std::to_string(c.listening));
        g_families = c.order;
        ScriptedPeer peer({Send("220 hi\r\n"), Close()}, 5000, c.listening == 6);
        PSocket s;
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(s.Connect("dual.test", peer.port(), 10), 0);
        EXPECT_LT(ElapsedMs(start), 3000);  // a refusal passes on at once, not after its five-second share
        EXPECT_EQ(s.peerAddress.family,
                  c.listening == 6 ? plat::kAddressFamilyInternet6 : plat::kAddressFamilyInternet);
        char line[64];
        ASSERT_EQ(s.ReadString(line, 63), 0);
        EXPECT_STREQ(line, "220 hi");
        peer.Join();
    }
}

TEST_F(Ipv6Test, EveryAddressRefusingGivesRefused) {
    plat::SetAddressResolver(PlayedResolver);
    g_families = {6, 4};
    PSocket s;
    EXPECT_EQ(s.Connect("dual.test", UnusedLoopbackPort(), 2), 10061);
    EXPECT_EQ(s.IsConnected(), 0);
    EXPECT_EQ(s.abortState, 0);
}

TEST_F(Ipv6Test, DeadFirstAddressCostsOnlyItsShareOfTheTimeOut) {
    plat::SetAddressResolver(PlayedResolver);
    g_families = {6, 4};
    ScriptedPeer peer({Send("220 four\r\n"), Close()});
    DeadListener dead(6, peer.port());
    PSocket s;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(s.Connect("dual.test", peer.port(), 4), 0);
    long long ms = ElapsedMs(start);
    EXPECT_GE(ms, 1900);  // half of the four seconds went to ::1
    EXPECT_LT(ms, 3400);  // and the rest was not needed
    EXPECT_EQ(s.abortState, 0);
    EXPECT_EQ(s.peerAddress.family, plat::kAddressFamilyInternet);
    char line[64];
    ASSERT_EQ(s.ReadString(line, 63), 0);
    EXPECT_STREQ(line, "220 four");
}

TEST_F(Ipv6Test, AddressesThatNeverAnswerEndAtTheOneTimeOut) {
    plat::SetAddressResolver(PlayedResolver);
    g_families = {6, 4, 6};  // the repeated address is tried once
    int port = UnusedLoopbackPort();
    DeadListener dead6(6, port);
    DeadListener dead4(4, port);
    PSocket s;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Connect("dual.test", port, 2), -2);
    long long ms = ElapsedMs(start);
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 3500);  // one time-out for all, not two seconds each
    EXPECT_EQ(s.abortState, 1);  // the time-out sticks, as for one address
}

}  // namespace
