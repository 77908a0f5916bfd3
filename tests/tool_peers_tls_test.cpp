// The pelko tool's --starttls, --tls and --ca-file on send, pop3 and ftp
// against the real servers' TLS ports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/peers.h"

namespace {

using namespace pelko::test;

// Runs the built command-line binary through the shell and judges it by exit status and printed
// text. The first test gives each command the test CA and expects success, then checks the bytes
// of a file that went up over one kind of TLS and came back over the other. The second expects a
// distinct status and message for an untrusted certificate and for options that do not fit.
std::string Tool() { return std::string(PELKO_BINARY_DIR) + "/pelko"; }

// `arguments` reaches the shell unquoted, so callers quote their own paths. Standard error is
// folded into `output` because the tests search it for messages.
int RunTool(const std::string& arguments, std::string* output) {
    std::string command = "PELKO_POP3_PASSWORD='" + Peer("POP3_PASS") + "' PELKO_FTP_PASSWORD='" +
                          Peer("FTP_PASS") + "' '" + Tool() + "' " + arguments + " 2>&1";
    return RunCommand(command, output);
}

TEST(ToolPeersTls, EveryCommandOverBothKindsOfTls) {
    const std::string ca = " --ca-file '" + Peer("TLS_CA_FILE") + "'";
    // The process id keeps this run's recipient and remote file apart from those of other runs.
    const std::string to = "tool-tls-" + std::to_string(getpid()) + "@smtp.test";
    const std::string dir = MakeTempFolder("tool-tls");
    WriteFileBytes(dir + "/up.txt", "over TLS\n");
    const std::string remote = "tool-tls-" + std::to_string(getpid()) + ".txt";
    // Order matters for the last two: the get fetches the file that the put before it stored.
    const std::string runs[] = {
        "send --server localhost:" + Peer("SMTP_STARTTLS_PORT") + ":5 --starttls" + ca + " --to " + to +
            " --from s@example.org --body hi",
        "send --server localhost:" + Peer("SMTP_TLS_PORT") + ":5 --tls" + ca + " --to " + to +
            " --from s@example.org --body hi",
        "pop3 --server localhost:" + Peer("POP3_STARTTLS_PORT") + ":5 --starttls" + ca + " --user " +
            Peer("POP3_USER") + " STAT",
        "pop3 --tls" + ca + " --server 127.0.0.1:" + Peer("POP3_TLS_PORT") + ":5 --user " + Peer("POP3_USER") +
            " STAT",
        "ftp --server localhost:" + Peer("FTP_STARTTLS_PORT") + " --starttls" + ca + " --user " +
            Peer("FTP_USER") + " --timeout 5 pasv put " + dir + "/up.txt " + remote,
        "ftp --server localhost:" + Peer("FTP_TLS_PORT") + " --tls" + ca + " --user " + Peer("FTP_USER") +
            " --timeout 5 get " + remote + " " + dir + "/down.txt",
    };
    for (const std::string& run : runs) {
        std::string output;
        EXPECT_EQ(RunTool(run, &output), 0) << run << "\n" << output;
    }
    EXPECT_EQ(ReadFileBytes(dir + "/down.txt"), "over TLS\n");
}

TEST(ToolPeersTls, RefusalsAndUsage) {
    std::string output;
    // Without the test CA the servers' certificates are from an unknown issuer.
    EXPECT_EQ(RunTool("send --server localhost:" + Peer("SMTP_TLS_PORT") + ":5 --tls --to a@smtp.test --from s@b.test",
                  &output),
              1);
    EXPECT_NE(output.find("Cant connect Server TLS certificate from an unknown issuer"), std::string::npos)
        << output;
    // RunTool sets the FTP password, so the missing-password usage error (status 2) cannot hide
    // the TLS failure.
    EXPECT_EQ(RunTool("ftp --server localhost:" + Peer("FTP_TLS_PORT") + " --tls --user u --timeout 5 pasv", &output), 3);
    EXPECT_NE(output.find("TLS failed: TLS certificate from an unknown issuer"), std::string::npos) << output;
    // Status 2 marks a usage error, so host `h` need not exist.
    EXPECT_EQ(RunTool("pop3 --server h --starttls --tls --user u STAT", &output), 2);
    EXPECT_NE(output.find("give --starttls or --tls, not both"), std::string::npos) << output;
    // `--ca-file` has to stay last here, so that no value follows it.
    EXPECT_EQ(RunTool("send --server h --to a@b.test --from s@b.test --ca-file", &output), 2);
    EXPECT_NE(output.find("--ca-file needs a file"), std::string::npos) << output;
}

}  // namespace
