// The pelko tool's OAuth 2.0 logins against the servers of tests/peers/oauth2/:
// --mechanism and --token-file on send, batch and pop3, the token never on the
// command line nor in the -v trace, and the refusal's text with its status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/peers.h"

namespace {

using namespace pelko::test;

// The path comes back already in single quotes, so it can be joined into a shell command as it is,
// also after an environment assignment, and a blank in the build folder does not split it.
std::string Tool() { return "'" + std::string(PELKO_BINARY_DIR) + "/pelko'"; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A token file holding `token` and a line end.
std::string TokenFile(const std::string& token) {
    std::string path = MakeTempFolder("tool-oauth2") + "/token";
    // The file ends in a line end, as a text file usually does, so the logins that must succeed
    // below also cover a token file with one.
    WriteFileBytes(path, token + "\n");
    return path;
}

TEST(ToolOAuth2, SendBatchAndPop3WithATokenFile) {
    const std::string user = Peer("OAUTH_USER"), token = Peer("OAUTH_TOKEN");
    const std::string file = TokenFile(token);
    std::string output;
    EXPECT_EQ(0, RunCommand(Tool() + " send -v --server 127.0.0.1:" + Peer("SMTP_PORT") + ":10 --user " + user +
                                " --mechanism xoauth2 --token-file " + file +
                                " --to bob@example.test --from alice@example.test --body hello 2>&1",
                            &output))
        << output;
    // The two lines must adjoin: the masked command is followed at once by the 235 reply, so a 334
    // challenge between them would fail the test.
    EXPECT_TRUE(Has(output, "> AUTH XOAUTH2 ****\n< 235 ")) << output;
    EXPECT_FALSE(Has(output, token)) << output;

    const std::string list = MakeTempFolder("tool-oauth2-list") + "/list.txt";
    WriteFileBytes(list, "a@example.test\nb@example.test\n");
    // Here the token comes from PELKO_SMTP_PASSWORD instead of a file, set for this one command
    // only. Without -v there is no trace to search, so the exit status is the whole check.
    EXPECT_EQ(0, RunCommand("PELKO_SMTP_PASSWORD='" + token + "' " + Tool() + " batch --no-progress --server 127.0.0.1:" +
                                Peer("SMTP_PORT") + ":10 --user " + user + " --mechanism oauthbearer --list " + list +
                                " --from alice@example.test --body hello 2>&1",
                            &output))
        << output;

    EXPECT_EQ(0, RunCommand(Tool() + " pop3 -v --server 127.0.0.1:" + Peer("POP3_PORT") + ":10 --user " + user +
                                " --mechanism oauthbearer --token-file " + file + " STAT 2>&1",
                            &output))
        << output;
    // This and the next check each look for text anywhere in the output, so they do not prove that
    // CAPA came before AUTH.
    EXPECT_TRUE(Has(output, "> CAPA\n")) << output;
    EXPECT_TRUE(Has(output, "> AUTH OAUTHBEARER ****\n< +OK")) << output;
    EXPECT_FALSE(Has(output, token)) << output;
}

TEST(ToolOAuth2, RefusedTokensAndUsageErrors) {
    // The user is the one whose login succeeds above; only the token differs, so the refusal is
    // down to the token.
    const std::string user = Peer("OAUTH_USER"), token = Peer("OAUTH_TOKEN_EXPIRED");
    const std::string file = TokenFile(token);
    std::string output;
    EXPECT_EQ(1, RunCommand(Tool() + " pop3 -v --server 127.0.0.1:" + Peer("POP3_PORT") + ":10 --user " + user +
                                " --mechanism xoauth2 --token-file " + file + " STAT 2>&1",
                            &output));
    // The server's own -ERR line must be shown, with the status from the refusal after it in
    // brackets.
    EXPECT_TRUE(Has(output, "AUTH XOAUTH2 error -ERR [AUTH] Authentication failed. (401)")) << output;
    EXPECT_FALSE(Has(output, token)) << output;
    EXPECT_EQ(1, RunCommand(Tool() + " send --server 127.0.0.1:" + Peer("SMTP_PORT") + ":10 --user " + user +
                                " --mechanism oauthbearer --token-file " + file +
                                " --to bob@example.test --from alice@example.test --body hello 2>&1",
                            &output));
    EXPECT_TRUE(Has(output, "(invalid_token)")) << output;
    EXPECT_FALSE(Has(output, token)) << output;

    // Leaving out --user is a usage error, which exits with 2; the refusals above exit with 1.
    EXPECT_EQ(2, RunCommand(Tool() + " send --server 127.0.0.1:1 --token-file " + file +
                                " --to b@example.test --from a@example.test 2>&1",
                            &output));
    EXPECT_TRUE(Has(output, "--mechanism and --token-file need --user")) << output;
    // With --user given, the unreadable file is what stops the command, and that counts as a
    // failure (1), not as wrong usage (2).
    EXPECT_EQ(1, RunCommand(Tool() + " pop3 --server 127.0.0.1:1 --user u --token-file /nonexistent/token STAT 2>&1",
                            &output));
    EXPECT_TRUE(Has(output, "cannot read /nonexistent/token")) << output;
    // User and token file are both good here, which leaves the unknown mechanism name as the
    // cause; it too ends with 1.
    EXPECT_EQ(1, RunCommand(Tool() + " send --server 127.0.0.1:1 --user u --mechanism bearer --token-file " + file +
                                " --to b@example.test --from a@example.test 2>&1",
                            &output));
    EXPECT_TRUE(Has(output, "SMTP AUTH type invalid")) << output;
}

}  // namespace
