// PSocket's line and block I/O over TLS against a scripted TLS peer whose
// records leave in pieces of a few bytes: lines, long lines, large writes
// and blocks come through whole, and the server-field word that asks for
// TLS is cut off as it should be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>

#include "net/tls_session.h"
#include "pelko.h"
#include "support/event_window_class.h"
#include "support/peers.h"
#include "support/scripted_peer.h"
#ifdef _WIN32
#include "support/tls_script_peer.h"
#else
#include "support/tls_peer.h"
#endif

using namespace pelko::test;

namespace {

// A test CA and certificates made once for the program.
std::string CertDir() {
    static const std::string dir = [] {
        std::string d = MakeTempFolder("net-tls-certs");
        EXPECT_EQ(RunCommand(std::string(PELKO_SOURCE_DIR) + "/tests/peers/make-certs.sh '" + d + "'"), 0);
        return d;
    }();
    return dir;
}

class NetTls : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterEventWindowClass();
        setenv("PELKO_CA_FILE", (CertDir() + "/ca.pem").c_str(), 1);
    }
    void TearDown() override { unsetenv("PELKO_CA_FILE"); }
};

TEST_F(NetTls, LinesAndBlocksSurviveRecordsThatArriveInPieces) {
    const std::string longLine(40000, 'x');
    const std::string upload(200000, 'u');
    const std::string block(50000, 'b');
#ifdef _WIN32
    // The same dialogue from the script peer (the Windows build has no TLS
    // server of its own).
    TlsScriptPeer script("pieces", CertDir());
    ASSERT_NE(script.port(), 0);
    const int port = script.port();
#else
    std::string uploaded;
    ScriptedPeer peer([&](int fd) {
        TlsPeer tls(fd, CertDir() + "/server.pem", CertDir() + "/server.key", 7);
        if (!tls.Accept()) return;
        // The handshake and the short lines in pieces of 7 bytes, the long
        // ones in pieces of 1000: every record arrives split either way.
        tls.Send("+OK first\r\nsecond\n");
        tls.SetPieceBytes(1000);
        tls.Send(longLine + "\r\n");
        std::string line;
        if (!tls.ReadLine(line)) return;
        uploaded = line;
        tls.Send(block);
    });
    const int port = peer.port();
#endif
    PSocket s;
    ASSERT_EQ(s.Connect("127.0.0.1", port, 5), 0);
    ASSERT_EQ(s.StartTls("localhost"), 0) << s.GetResp();
    char line[50000];
    ASSERT_EQ(s.ReadString(line, sizeof line - 1), 0);
    EXPECT_STREQ(line, "+OK first");
    ASSERT_EQ(s.ReadString(line, sizeof line - 1), 0);
    EXPECT_STREQ(line, "second");
    ASSERT_EQ(s.ReadString(line, sizeof line - 1), 0);
    EXPECT_EQ(std::string(line), longLine);
    const std::string request = upload + "\r\n";
    EXPECT_EQ(s.WriteString(request.data(), static_cast<int>(request.size())), 0);
    // A peek shows decrypted bytes and leaves them for the next read.
    std::string peeked;
    for (int rounds = 0; rounds < 2000 && peeked.empty(); ++rounds) {
        int length = 0, status = 0;
        char* part = s.Read(&length, &status, 1);
        if (part != nullptr) peeked.assign(part, static_cast<size_t>(length));
        s.Free(part);
        if (peeked.empty()) usleep(1000);
    }
    ASSERT_FALSE(peeked.empty());
    EXPECT_EQ(peeked, block.substr(0, peeked.size()));
    std::string got;
    for (int rounds = 0; rounds < 10000 && got.size() < block.size(); ++rounds) {
        int length = 0, status = 0;
        char* part = s.Read(&length, &status, 0);
        if (part == nullptr) break;
        got.append(part, static_cast<size_t>(length));
        s.Free(part);
    }
    EXPECT_EQ(got, block);
    s.Close();
#ifdef _WIN32
    EXPECT_EQ(script.Result(), upload);
#else
    peer.Join();
    EXPECT_EQ(uploaded, upload);
#endif
}

#ifdef _WIN32
// The Windows session's own checks against servers that the real peers do
// not play: a certificate that names the host only in its subject's common
// name (no subjectAltName), and a server that speaks TLS 1.1 only (which
// Wine's provider would accept on its own).  Each is refused before the
// client's key exchange (the server receives nothing after its first
// flight), and the connection is closed.
TEST_F(NetTls, CommonNameOnlyCertificateAndOldVersionAreRefused) {
    const std::string cnOnly = MakeTempFolder("net-tls-cn-only");
    ASSERT_EQ(RunCommand("cd '" + cnOnly + "' && cp '" + CertDir() + "'/server.key . && " +
                         "openssl req -new -key server.key -subj /CN=localhost -out s.csr 2>/dev/null && " +
                         "printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >s.ext && " +
                         "openssl x509 -req -in s.csr -CA '" + CertDir() + "/ca.pem' -CAkey '" + CertDir() +
                         "/ca.key' -CAcreateserial -days 30 -sha256 -extfile s.ext -out server.pem 2>/dev/null"),
              0);
    const struct {
        const char* mode;
        std::string certs;
        const char* why;
    } cases[] = {
        {"pieces", cnOnly, "TLS certificate for another name"},
        {"tls1.1", CertDir(), "TLS handshake failed: protocol version below TLS 1.2"},
    };
    for (const auto& c : cases) {
        TlsScriptPeer script(c.mode, c.certs);
        ASSERT_NE(script.port(), 0) << c.mode;
        PSocket s;
        ASSERT_EQ(s.Connect("127.0.0.1", script.port(), 5), 0);
        EXPECT_EQ(s.StartTls("localhost"), -4) << c.mode;
        EXPECT_STREQ(s.GetResp(), c.why) << c.mode;
        EXPECT_EQ(s.IsConnected(), 0) << c.mode;
        EXPECT_EQ(script.Result(), "refused after the server's first flight, then received 0 bytes") << c.mode;
    }
}

// A CA file that names no regular file, or holds no certificate, trusts
// nothing, and says so at once (a FIFO is never waited on).
TEST_F(NetTls, UnreadableCaFilesAreRefusedAtOnce) {
    const std::string dir = MakeTempFolder("net-tls-ca");
    ASSERT_EQ(RunCommand("mkfifo '" + dir + "/fifo' && echo no certificate >'" + dir + "/empty.pem'"), 0);
    for (const std::string& file : {dir + "/fifo", dir + "/empty.pem", dir + "/missing.pem", dir}) {
        setenv("PELKO_CA_FILE", file.c_str(), 1);
        ScriptedPeer peer({pelko::test::ReadAll(2000)});
        PSocket s;
        ASSERT_EQ(s.Connect("127.0.0.1", peer.port(), 5), 0);
        EXPECT_EQ(s.StartTls("localhost"), -4) << file;
        EXPECT_STREQ(s.GetResp(), "TLS CA file cannot be read") << file;
        peer.Join();
    }
    // A FIFO is not left behind for a later run's clean-up to meet.
    EXPECT_EQ(RunCommand("rm -rf '" + dir + "'"), 0);
}
#endif

TEST_F(NetTls, StartTlsNeedsAnOpenConnection) {
    PSocket s;
    EXPECT_EQ(s.StartTls("localhost"), -1);
}

TEST(TlsModeField, LastWordIsCutOnlyWhenItNamesAMode) {
    const struct {
        const char* field;
        pelko::net::TlsMode mode;
        const char* rest;
    } cases[] = {
        {"mail.example.org:587:starttls", pelko::net::TlsMode::StartTls, "mail.example.org:587"},
        {"mail.example.org:587:60:STARTTLS", pelko::net::TlsMode::StartTls, "mail.example.org:587:60"},
        {"mail.example.org:465:Tls", pelko::net::TlsMode::Implicit, "mail.example.org:465"},
        {"h\t25\t30\ttls", pelko::net::TlsMode::Implicit, "h\t25\t30"},
        {"mail.example.org:tls", pelko::net::TlsMode::Implicit, "mail.example.org"},
        {"mail.example.org:587", pelko::net::TlsMode::None, "mail.example.org:587"},
        {"tls.example.org", pelko::net::TlsMode::None, "tls.example.org"},
        {"mail.example.org:587:tlsx", pelko::net::TlsMode::None, "mail.example.org:587:tlsx"},
        // With a tab present the word must follow the last tab.
        {"h\t25:tls", pelko::net::TlsMode::None, "h\t25:tls"},
    };
    for (const auto& c : cases) {
        char field[64];
        std::snprintf(field, sizeof field, "%s", c.field);
        EXPECT_EQ(pelko::net::CutTlsModeField(field), c.mode) << c.field;
        EXPECT_STREQ(field, c.rest) << c.field;
    }
}

}  // namespace
