// PSendMail over TLS: STARTTLS and implicit TLS against the real loopback
// Postfix (certificates of a test CA made by tests/peers), the refusals of
// certificates that must not be trusted, and the dialogue cases no real
// server produces (a forged reply behind the STARTTLS answer, a handshake
// that stalls) against scripted peers.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pelko.h"
#include "support/peers.h"
#include "support/scripted_peer.h"
#ifdef _WIN32
#include "support/tls_script_peer.h"
#else
#include "support/tls_peer.h"
#endif

namespace {

using pelko::test::Peer;
using pelko::test::RunCommand;
using pelko::test::ScriptedPeer;

using SendMailEntry = int (*)(const char*, const char*, const char*, const char*, const char*, const char*,
                              char*);

// An exported entry of the built engine, as callers see it (on Windows
// Pelko.dll, on the program's DLL path).
void* EngineEntry(const char* name) {
#ifdef _WIN32
    static HMODULE engine = LoadLibraryA("Pelko.dll");
    return engine ? reinterpret_cast<void*>(GetProcAddress(engine, name)) : nullptr;
#else
    static void* engine = dlopen(PELKO_BINARY_DIR "/libpelko.so", RTLD_NOW | RTLD_LOCAL);
    return engine ? dlsym(engine, name) : nullptr;
#endif
}

SendMailEntry Engine() { return reinterpret_cast<SendMailEntry>(EngineEntry("PSendMail")); }

std::string Unique(const std::string& tag) {
    static int counter = 0;
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return tag + "-" + std::to_string(getpid()) + "-" + std::to_string(now % 100000000) + "-" +
           std::to_string(counter++) + "@smtp.test";
}

// Sends one short mail; the result, with the error text in `error`.
int SendTo(const std::string& server, const std::string& to, const std::string& from, std::string& error) {
    char buffer[256] = "";
    if (Engine() == nullptr) {
        ADD_FAILURE() << "libpelko.so or its PSendMail not found";
        return -1;
    }
    int r = Engine()(server.c_str(), to.c_str(), from.c_str(), "over TLS", "body line\r\n", nullptr, buffer);
    error = buffer;
    return r;
}

// The Received field of the mail delivered for `address`.
std::string ReceivedField(const std::string& address) {
    std::string path, out;
    std::string tool = std::string(PELKO_SOURCE_DIR) + "/tests/tools/smtp_delivered.py";
    EXPECT_EQ(RunCommand("python3 " + tool + " find " + Peer("SMTP_MAILDIR") + " '" + address + "' 1 10", &path), 0);
    path = path.substr(0, path.find('\n'));
    RunCommand("python3 " + tool + " show '" + path + "' | grep '^received: '", &out);
    return out;
}

class SmtpTls : public ::testing::Test {
protected:
    void SetUp() override { setenv("PELKO_CA_FILE", Peer("TLS_CA_FILE").c_str(), 1); }
    void TearDown() override { unsetenv("PELKO_CA_FILE"); }
    static std::string Cert(const std::string& name) {
        std::string ca = Peer("TLS_CA_FILE");
        return ca.substr(0, ca.rfind('/') + 1) + name;
    }
};

TEST_F(SmtpTls, StartTlsAndImplicitTlsDeliverWithEveryMechanism) {
    const std::string user = Peer("SMTP_USER"), pass = Peer("SMTP_PASS");
    // Host names and addresses are both checked against the certificate.
    const struct {
        std::string server;
        std::string mechanism;
    } cases[] = {
        {"pelko.test/localhost:" + Peer("SMTP_STARTTLS_PORT") + ":5:starttls", ""},
        {"pelko.test/127.0.0.1:" + Peer("SMTP_STARTTLS_PORT") + ":5:STARTTLS", "\tplain"},
        {"pelko.test/127.0.0.1\t" + Peer("SMTP_STARTTLS_PORT") + "\t5\tStartTls", "\tcram-md5"},
        {"pelko.test/localhost:" + Peer("SMTP_TLS_PORT") + ":5:tls", "\tcram-md5"},
        {"pelko.test/127.0.0.1:" + Peer("SMTP_TLS_PORT") + ":TLS", "\tplain"},
        {"pelko.test/127.0.0.1:" + Peer("SMTP_TLS_PORT") + ":5:tls", ""},
    };
    for (const auto& c : cases) {
        std::string to = Unique("tls"), error;
        ASSERT_EQ(SendTo(c.server, to, "s@example.org\t" + user + ":" + pass + c.mechanism, error), 1)
            << c.server << c.mechanism << ": " << error;
        // ESMTPSA: the server saw TLS and a login.
        std::string received = ReceivedField(to);
        EXPECT_NE(received.find("with ESMTPSA id"), std::string::npos) << c.server << ": " << received;
    }
    // Without a login too (the STARTTLS port demands TLS for MAIL).
    std::string to = Unique("tls-noauth"), error;
    ASSERT_EQ(SendTo("localhost:" + Peer("SMTP_STARTTLS_PORT") + ":5:starttls", to, "s@example.org", error), 1)
        << error;
    EXPECT_NE(ReceivedField(to).find("with ESMTPS id"), std::string::npos);
}

// A batch over STARTTLS: every group's new connection is upgraded again, and
// each mail arrives having travelled over TLS.
TEST_F(SmtpTls, BatchUpgradesEveryGroupsConnection) {
#ifdef _WIN32
    using BatchEntry = int(__stdcall*)(const char*, BatchSendRecord*);
    auto batch = reinterpret_cast<BatchEntry>(EngineEntry("_PSendMail2@8"));
#else
    using BatchEntry = int (*)(const char*, BatchSendRecord*);
    auto batch = reinterpret_cast<BatchEntry>(EngineEntry("PSendMail2"));
#endif
    ASSERT_NE(batch, nullptr);
    const std::string to[] = {Unique("tls-batch"), Unique("tls-batch"), Unique("tls-batch")};
    const std::string control = pelko::test::MakeTempFolder("tls-batch") + "/list";
    pelko::test::WriteFileBytes(control, to[0] + "\r\n" + to[1] + "\r\n" + to[2] + "\r\n");
    std::string from = "s@example.org", subject = "batch over TLS", body = "body line\r\n";
    char error[256] = "";
    BatchSendRecord record{};
    record.from = &from[0];
    record.subject = &subject[0];
    record.body = &body[0];
    record.errorText = error;
    record.controlFile = const_cast<char*>(control.c_str());
    record.groupSize = 2;
    const std::string server = "localhost:" + Peer("SMTP_STARTTLS_PORT") + ":5:starttls";
    EXPECT_EQ(batch(server.c_str(), &record), 3) << error;
    for (const std::string& address : to)
        EXPECT_NE(ReceivedField(address).find("with ESMTPS id"), std::string::npos) << address;
}

// The message text goes through TLS whatever its source: a prepared message
// file (which a plain connection sends straight from the file system's
// cache) and a composed attachment larger than the socket's buffers.
TEST_F(SmtpTls, PreparedMessagesAndAttachmentsTravelInsideTls) {
    const std::string dir = pelko::test::MakeTempFolder("tls-xfr");
    const std::string prepared = dir + "/prepared.eml", attachment = dir + "/big.bin";
    std::string text = "From: Original <orig@example.org>\nSubject: prepared\n\n";
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of the prepared message\n";
    pelko::test::WriteFileBytes(prepared, text);
    std::string bytes;
    for (uint32_t i = 0; i < 3u * 1024 * 1024; ++i) bytes += static_cast<char>((i * 7919u) >> 5);
    pelko::test::WriteFileBytes(attachment, bytes);
    const std::string server = "localhost:" + Peer("SMTP_STARTTLS_PORT") + ":10:starttls";
    const std::string xfrTo = Unique("tls-xfr"), fileTo = Unique("tls-file");
    char error[256] = "";
    ASSERT_NE(Engine(), nullptr);
    EXPECT_EQ(Engine()(server.c_str(), (xfrTo + "\t>#xfr " + prepared).c_str(), "s@example.org", "x", nullptr,
                       nullptr, error),
              1)
        << error;
    EXPECT_EQ(Engine()(server.c_str(), fileTo.c_str(), "s@example.org", "big", "see the file",
                       attachment.c_str(), error),
              1)
        << error;
    for (const std::string& address : {xfrTo, fileTo})
        EXPECT_NE(ReceivedField(address).find("with ESMTPS id"), std::string::npos) << address;
    std::string path, shown;
    const std::string tool = std::string(PELKO_SOURCE_DIR) + "/tests/tools/smtp_delivered.py";
    ASSERT_EQ(RunCommand("python3 " + tool + " find " + Peer("SMTP_MAILDIR") + " '" + fileTo + "' 1 10", &path), 0);
    path = path.substr(0, path.find('\n'));
    RunCommand("python3 -c \"import email,sys,hashlib; m=email.message_from_binary_file(open(sys.argv[1],'rb'));"
               "print([hashlib.sha1(p.get_payload(decode=True)).hexdigest() for p in m.walk() if p.get_filename()])\" '" +
                   path + "'",
               &shown);
    std::string expected;
    RunCommand("python3 -c \"import hashlib,sys; print([hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest()])\" '" +
                   attachment + "'",
               &expected);
    EXPECT_EQ(shown, expected);
}

TEST_F(SmtpTls, UntrustedCertificatesAreRefusedWithTheReason) {
    const struct {
        std::string port;
        std::string host;
        const char* error;
    } cases[] = {
        {"SMTP_TLS_WRONG_NAME_PORT", "localhost", "Cant connect Server TLS certificate for another name"},
        {"SMTP_TLS_WRONG_NAME_PORT", "127.0.0.1", "Cant connect Server TLS certificate for another name"},
        {"SMTP_TLS_EXPIRED_PORT", "localhost", "Cant connect Server TLS certificate expired"},
        {"SMTP_TLS_UNKNOWN_CA_PORT", "localhost", "Cant connect Server TLS certificate from an unknown issuer"},
        // CN=localhost in the subject and no subjectAltName: names no host.
        {"SMTP_TLS_CN_ONLY_PORT", "localhost", "Cant connect Server TLS certificate for another name"},
        {"SMTP_TLS_CN_ONLY_PORT", "127.0.0.1", "Cant connect Server TLS certificate for another name"},
    };
    for (const auto& c : cases) {
        std::string to = Unique("refused"), error;
        EXPECT_EQ(SendTo(c.host + ":" + Peer(c.port) + ":5:tls", to, "s@example.org", error), 0);
        EXPECT_EQ(error, c.error) << c.port << " " << c.host;
    }
}

TEST_F(SmtpTls, TrustComesFromTheSystemStoreWithoutACaFile) {
    // The test CA is in no system store: refused.
    unsetenv("PELKO_CA_FILE");
    std::string error;
    const std::string server = "localhost:" + Peer("SMTP_TLS_PORT") + ":5:tls";
    EXPECT_EQ(SendTo(server, Unique("store"), "s@example.org", error), 0);
    EXPECT_EQ(error, "Cant connect Server TLS certificate from an unknown issuer");
#ifndef _WIN32
    // OpenSSL's SSL_CERT_FILE then makes it the store, and the same send
    // goes through.  (Windows' store is the system's certificate store,
    // which a test does not change.)
    setenv("SSL_CERT_FILE", Peer("TLS_CA_FILE").c_str(), 1);
    EXPECT_EQ(SendTo(server, Unique("store"), "s@example.org", error), 1) << error;
    unsetenv("SSL_CERT_FILE");
    // What is not a regular file is refused at once: a FIFO that no one
    // writes would otherwise hold the call forever, past every time-out.
    char folder[] = "/tmp/pelko-ca-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string tmp(folder);
    const std::string fifo = tmp + "/ca-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = tmp + "/empty.pem";
    std::ofstream(empty).close();
    for (const std::string& caFile : {fifo, tmp, empty, std::string("/dev/zero")}) {
        setenv("PELKO_CA_FILE", caFile.c_str(), 1);
        EXPECT_EQ(SendTo(server, Unique("store"), "s@example.org", error), 0) << caFile;
        EXPECT_EQ(error, "Cant connect Server TLS CA file cannot be read") << caFile;
    }
    RunCommand("rm -rf '" + tmp + "'");
#endif
    // A CA file that cannot be read trusts nothing.
    setenv("PELKO_CA_FILE", "/nonexistent/ca.pem", 1);
    EXPECT_EQ(SendTo(server, Unique("store"), "s@example.org", error), 0);
    EXPECT_EQ(error, "Cant connect Server TLS CA file cannot be read");
}

TEST_F(SmtpTls, StartTlsNotOfferedSendsNothingButEhlo) {
    // The real server without TLS: refused before any AUTH or MAIL.
    std::string error;
    EXPECT_EQ(SendTo("127.0.0.1:" + Peer("SMTP_PORT") + ":5:starttls", Unique("plain"),
                     "s@example.org\t" + Peer("SMTP_USER") + ":" + Peer("SMTP_PASS"), error),
              0);
    EXPECT_EQ(error, "STARTTLS not offered by the server");
    // Exactly what went on the wire, from a peer that offers AUTH but no TLS.
    ScriptedPeer peer({pelko::test::Send("220 plain.test ESMTP\r\n"), pelko::test::Expect("EHLO "),
                       pelko::test::Send("250-plain.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n"),
                       pelko::test::ReadAll(3000)});
    EXPECT_EQ(SendTo("h/127.0.0.1:" + std::to_string(peer.port()) + ":5:starttls", "a@b.test",
                     "s@example.org\tuser:secret", error),
              0);
    peer.Join();
    EXPECT_EQ(error, "STARTTLS not offered by the server");
    EXPECT_EQ(peer.Received(), "EHLO h\n");
}

TEST_F(SmtpTls, ReplyForgedBehindTheStartTlsAnswerIsNeverRead) {
    // The forged "250" travels in the same segment as the 220; inside TLS
    // the server refuses EHLO.  A client that kept the forged line would
    // take it for the EHLO reply and go on to MAIL.
#ifdef _WIN32
    pelko::test::TlsScriptPeer peer("starttls-forged", Cert(""));
    ASSERT_NE(peer.port(), 0);
    std::string error;
    EXPECT_EQ(SendTo("h/localhost:" + std::to_string(peer.port()) + ":5:starttls", "a@b.test", "s@example.org",
                     error),
              0);
    EXPECT_EQ(peer.Result(), "EHLO h");
    EXPECT_EQ(error.compare(0, 20, "554 5.7.0 no service"), 0) << error;
#else
    using pelko::test::TlsPeer;
    std::string afterTls;
    ScriptedPeer peer([&](int fd) {
        std::string pending, line;
        ScriptedPeer::SendAll(fd, "220 tls.test ESMTP\r\n");
        if (!ScriptedPeer::ReadLineFrom(fd, line, pending, 3000)) return;
        ScriptedPeer::SendAll(fd, "250-tls.test\r\n250 STARTTLS\r\n");
        if (!ScriptedPeer::ReadLineFrom(fd, line, pending, 3000) || line != "STARTTLS") return;
        ScriptedPeer::SendAll(fd, "220 go ahead\r\n250 forged\r\n");
        TlsPeer tls(fd, Cert("server.pem"), Cert("server.key"));
        if (!tls.Accept() || !tls.ReadLine(afterTls)) return;
        tls.Send("554 5.7.0 no service\r\n");
        tls.ReadLine(line);
    });
    std::string error;
    EXPECT_EQ(SendTo("h/localhost:" + std::to_string(peer.port()) + ":5:starttls", "a@b.test", "s@example.org",
                     error),
              0);
    peer.Join();
    EXPECT_EQ(afterTls, "EHLO h");
    EXPECT_EQ(error.compare(0, 20, "554 5.7.0 no service"), 0) << error;
#endif
}

TEST_F(SmtpTls, StalledHandshakeEndsAtTheTimeOut) {
    // Implicit TLS to a peer that accepts and never answers the hello; and
    // STARTTLS agreed, then silence.
    const struct {
        std::vector<pelko::test::PeerStep> script;
        const char* mode;
    } cases[] = {
        // The peer stays silent far longer than the one-second time-out
        // (it ends when the client closes), so that the bound below can be
        // generous and still tell the time-out from waiting for the peer.
        {{pelko::test::ReadAll(8000)}, "tls"},
        {{pelko::test::Send("220 s ESMTP\r\n"), pelko::test::Expect("EHLO"), pelko::test::Send("250 STARTTLS\r\n"),
          pelko::test::Expect("STARTTLS"), pelko::test::Send("220 go\r\n"), pelko::test::ReadAll(8000)},
         "starttls"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer(c.script, 10000);
        std::string error;
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(SendTo("h/127.0.0.1:" + std::to_string(peer.port()) + ":1:" + c.mode, "a@b.test", "s@b.test",
                         error),
                  0);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                      .count();
        EXPECT_EQ(error, "Cant connect Server TLS handshake time out") << c.mode;
        EXPECT_GE(ms, 900) << c.mode;
        EXPECT_LT(ms, 4500) << c.mode;
        peer.Join();
    }
}

}  // namespace
