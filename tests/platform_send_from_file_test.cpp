// Sending straight from a file: every byte from the start offset on arrives
// once and in order, the offset moves by exactly what the socket took (a
// full non-blocking socket takes nothing and fails with 10035), and the end
// of the file reads as 0.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/event_loop.h"
#include "platform/file.h"
#include "platform/socket_api.h"
#include "platform/socket_wait.h"
#include "support/peers.h"
#include "support/scripted_peer.h"

namespace {

using namespace pelko::test;
namespace plat = pelko::platform;

// 24 MB (more than loopback socket buffers take at once), no two 251-byte runs
// alike in their place, so a lost, doubled or misplaced slice shows.
std::string Content() {
    std::string bytes(24 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 251);
    return bytes;
}

struct Fixture {
    std::string content = Content();
    std::string path;
    plat::FileHandle file = plat::kInvalidFile;
    plat::SocketHandle socket = plat::kInvalidSocket;
    Fixture() {
        path = MakeTempFolder("send-from-file") + "/data.bin";
        WriteFileBytes(path, content);
        file = plat::OpenFile(path.c_str(), plat::kAccessRead, plat::Disposition::OpenExisting);
    }
    ~Fixture() {
        if (socket != plat::kInvalidSocket) plat::CloseSocket(socket);
        plat::CloseFile(file);
    }
    bool Connect(int port) {
        socket = plat::OpenTcpSocket();
        return socket != plat::kInvalidSocket &&
               plat::Connect(socket, plat::ShownSocketAddress(plat::Ipv4Address(
                                         plat::ParseDottedAddress("127.0.0.1"), plat::NetworkPort(port)))) == 0;
    }
};

TEST(SendFromFile, BothModesSendEveryByteFromTheOffsetOnce) {
    ASSERT_EQ(plat::SocketStartup(2, 2), 0);  // Windows Sockets wants it first
    for (bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        // The peer reads nothing for a while, so the non-blocking socket fills.
        ScriptedPeer peer({Pause(400), ReadAll(8000)}, 10000);
        Fixture f;
        ASSERT_NE(f.file, plat::kInvalidFile);
        ASSERT_TRUE(f.Connect(peer.port()));
        if (nonBlocking) {
            ASSERT_EQ(plat::SetNonBlocking(f.socket, true), 0);
        }
        const int64_t start = 1001;
        const int64_t size = static_cast<int64_t>(f.content.size());
        int64_t at = start;
        int fullSocket = 0;
        const auto began = std::chrono::steady_clock::now();
        for (int calls = 0; at < size && calls < 100000; ++calls) {
            ASSERT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
            const int64_t before = at;
            long n = plat::SendFromFile(f.socket, f.file, &at, 200000);
            if (n < 0) {
                ASSERT_TRUE(nonBlocking);
                ASSERT_EQ(plat::LastSocketError(), plat::kErrWouldBlock);
                ASSERT_EQ(at, before);  // nothing taken, nothing skipped
                ++fullSocket;
                ASSERT_EQ(plat::WaitSocketFor(f.socket, plat::kWaitWritable, 5000), 1);
                continue;
            }
            ASSERT_GT(n, 0);
            ASSERT_LE(n, 200000);
            ASSERT_EQ(at, before + n);
        }
        EXPECT_EQ(at, size);
        if (nonBlocking) {
            EXPECT_GT(fullSocket, 0) << "the socket never filled: the case was not played";
        }
        EXPECT_EQ(plat::SendFromFile(f.socket, f.file, &at, 100), 0);  // the end of the file
        EXPECT_EQ(at, size);
        plat::CloseSocket(f.socket);
        f.socket = plat::kInvalidSocket;
        peer.Join();
        EXPECT_EQ(peer.Failure(), "");
        const std::string got = peer.Received();
        EXPECT_EQ(got.size(), f.content.size() - start);
        EXPECT_TRUE(got == f.content.substr(start)) << "the bytes differ from the file's";
    }
}

}  // namespace
