// What the pelko tool says when something goes wrong before or without a
// real server: usage errors named for what they are, refused connections and
// silent servers explained beside the engine's own text, text that CP932
// cannot hold refused before anything is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/peers.h"
#include "support/scripted_peer.h"

namespace {

using namespace pelko::test;

std::string Tool() { return std::string(PELKO_BINARY_DIR) + "/pelko"; }

// Runs the tool with `arguments` (after the command `prefix`, e.g. env);
// the status, stdout and stderr in `output`.
int Pelko(const std::string& arguments, std::string* output, const std::string& prefix = "") {
    return RunCommand(prefix + " '" + Tool() + "' " + arguments + " 2>&1", output);
}

TEST(ToolCliErrors, UsageErrorsNameTheirCause) {
    const std::string port = std::to_string(UnusedLoopbackPort());
    struct Case {
        std::string arguments;
        const char* shown;
    } cases[] = {
        {"send --server 127.0.0.1:" + port + " --to a@b --from c@d --bogus x", "unknown option --bogus"},
        {"send --server 127.0.0.1:" + port + " --to a@b --from c@d --user me", "set PELKO_SMTP_PASSWORD"},
        {"pop3 --server 127.0.0.1:" + port + " --user u --password p --bogus STAT", "unknown option --bogus"},
        {"pop3 --server 127.0.0.1:" + port + " --user u --password p STATUS", "unknown command"},
        {"pop3 --server 127.0.0.1:" + port + " --user u --password p SAVE", "missing argument"},
        {"pop3 --server 127.0.0.1:" + port + " --user u --password p STAT 1 /tmp", "expected COMMAND"},
        {"ftp --server 127.0.0.1:" + port + " --user u --bogus", "unknown option --bogus"},
        {"ftp --server 127.0.0.1:" + port + " --user u", "give --password or set PELKO_FTP_PASSWORD"},
        {"mime get --bogus mail.txt", "unknown option --bogus"},
        {"batch --server 127.0.0.1:" + port + " --list /dev/null --from c@d --user me", "set PELKO_SMTP_PASSWORD"},
    };
    for (const Case& c : cases) {
        std::string output;
        // Nothing listens on the port: a command that got as far as
        // connecting would fail with status 1, not 2.
        EXPECT_EQ(2, Pelko(c.arguments, &output, "env -u PELKO_SMTP_PASSWORD -u PELKO_FTP_PASSWORD"))
            << c.arguments << "\n" << output;
        EXPECT_NE(std::string::npos, output.find(c.shown)) << c.arguments << "\n" << output;
    }
}

TEST(ToolCliErrors, VersionOptions) {
    for (const char* option : {"--version", "-V", "version"}) {
        std::string output;
        EXPECT_EQ(0, Pelko(option, &output)) << option;
        EXPECT_EQ(0u, output.find("PELKO.DLL = ")) << option << ": " << output;
    }
}

// A refused connection and a server that says nothing: the engine's text
// stands first, the tool's explanation follows it.
TEST(ToolCliErrors, ConnectionFailuresAreExplained) {
    const std::string port = std::to_string(UnusedLoopbackPort());
    const std::string refused = "connection refused by 127.0.0.1:" + port;
    struct Case {
        std::string arguments;
        std::string shown;
    };
    std::vector<Case> refusals = {
        {"send --server 127.0.0.1:" + port + " --to a@b --from c@d", "Cant connect Server 10061 (" + refused + ")"},
        {"pop3 --server 127.0.0.1:" + port + " --user u --password p STAT", "Cant connect Server 10061 (" + refused + ")"},
        {"ftp --server 127.0.0.1:" + port + " --user u --password p", "(10061: " + refused + ")"},
    };
    if (Ipv6LoopbackAvailable()) {
        // An IPv6 address is shown in brackets, as it is given.
        const std::string refused6 = "connection refused by [::1]:" + port;
        refusals.push_back({"send --server [::1]:" + port + " --to a@b --from c@d", "Cant connect Server 10061 (" + refused6 + ")"});
        refusals.push_back({"pop3 --server [::1]:" + port + " --user u --password p STAT", "Cant connect Server 10061 (" + refused6 + ")"});
        refusals.push_back({"ftp --server [::1]:" + port + " --user u --password p", "(10061: " + refused6 + ")"});
    }
    for (const Case& c : refusals) {
        std::string output;
        EXPECT_NE(0, Pelko(c.arguments, &output)) << c.arguments;
        EXPECT_NE(std::string::npos, output.find(c.shown)) << c.arguments << "\n" << output;
    }

    // Each command against a peer that accepts and stays silent past the
    // 1 s time-out, and against one that closes at once.
    struct Silence {
        std::string command;  // %s: the peer's port
        std::string timedOut;
        std::string closed;
    } silences[] = {
        {"send --server 127.0.0.1:PORT:1 --to a@b --from c@d", "time out (the server 127.0.0.1:PORT did not answer within 1 s)",
         "server closed the connection"},
        {"pop3 --server 127.0.0.1:PORT:1 --user u --password p STAT",
         "POP3 error (the server 127.0.0.1:PORT did not answer within 1 s)",
         "POP3 error (the server 127.0.0.1:PORT closed the connection without an answer)"},
        {"ftp --server 127.0.0.1:PORT --timeout 1 --user u --password p", "log-in failed (the server did not answer within 1 s)",
         "log-in failed (the server closed the connection without an answer)"},
    };
    auto withPort = [](std::string text, int port) {
        for (size_t at; (at = text.find("PORT")) != std::string::npos;) text.replace(at, 4, std::to_string(port));
        return text;
    };
    for (const Silence& c : silences) {
        {
            ScriptedPeer silent({Pause(1500), Close()});
            std::string output;
            EXPECT_NE(0, Pelko(withPort(c.command, silent.port()), &output)) << c.command;
            EXPECT_NE(std::string::npos, output.find(withPort(c.timedOut, silent.port()))) << c.command << "\n" << output;
        }
        {
            ScriptedPeer closing({Close()});
            std::string output;
            EXPECT_NE(0, Pelko(withPort(c.command, closing.port()), &output)) << c.command;
            EXPECT_NE(std::string::npos, output.find(withPort(c.closed, closing.port()))) << c.command << "\n" << output;
        }
    }
}

TEST(ToolCliErrors, MailFileThatIsAFolder) {
    std::string folder = MakeTempFolder("cli-mime-folder");
    std::string output;
    EXPECT_EQ(1, Pelko("mime get '" + folder + "'", &output));
    EXPECT_NE(std::string::npos, output.find(folder + " is a folder, not a mail file")) << output;
}

// With --charset iso-2022-jp, text without a CP932 form is refused with the
// character named, before a connection is tried (nothing listens on the
// port: a try would fail with "Cant connect Server"); bytes that are not
// UTF-8 are refused in any case.
TEST(ToolCliErrors, SendRefusesTextShiftJisCannotHold) {
    struct Case {
        std::string arguments;
        std::string shown;
    } cases[] = {
        {"--subject 'hello \xf0\x9f\x98\x80'", "the subject holds '\xf0\x9f\x98\x80' (U+1F600)"},
        {"--body '\xc5\x82\xc3\xb3" "d\xc5\xba'", "the body holds '\xc5\x82' (U+0142)"},
        {"--body \"$(printf 'ab\\377')\"", "the body holds the byte 0xFF at offset 2, which is not UTF-8"},
        {"--from '\xe0\xb8\x81 <c@d>'", "--from holds '\xe0\xb8\x81' (U+0E01)"},
        {"--file '/dev/null|\xf0\x9f\x93\x8e.txt'", "the attachment name holds '\xf0\x9f\x93\x8e' (U+1F4CE)"},
    };
    const std::string send = "send --server 127.0.0.1:" + std::to_string(UnusedLoopbackPort()) +
                             " --charset iso-2022-jp --to a@b --from c@d ";
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(1, Pelko(send + c.arguments, &output)) << c.arguments << "\n" << output;
        EXPECT_NE(std::string::npos, output.find(c.shown)) << c.arguments << "\n" << output;
        EXPECT_EQ(std::string::npos, output.find("Cant connect")) << c.arguments << "\n" << output;
    }
}

// With --charset iso-2022-jp the batch refuses a list line or a shared field
// without a CP932 form in the same way, naming the line, before the first
// mail goes out.
TEST(ToolCliErrors, BatchRefusesTextShiftJisCannotHold) {
    const std::string list = MakeTempFolder("batch-refuse") + "/list";
    WriteFileBytes(list, "a@example.org\n\xf0\x9f\x98\x80@example.org\n");
    const std::string batch = "batch --server 127.0.0.1:" + std::to_string(UnusedLoopbackPort()) +
                              " --charset iso-2022-jp --from c@d --list '" + list + "' ";
    struct Case {
        std::string arguments;
        std::string shown;
    } cases[] = {
        {"", "line 2 of the list holds '\xf0\x9f\x98\x80' (U+1F600)"},
        {"--to 'x <{}>' --subject '\xc5\x82'", "the subject holds '\xc5\x82' (U+0142)"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(1, Pelko(batch + c.arguments, &output)) << c.arguments << "\n" << output;
        EXPECT_NE(std::string::npos, output.find(c.shown)) << c.arguments << "\n" << output;
        EXPECT_EQ(std::string::npos, output.find("Cant connect")) << c.arguments << "\n" << output;
    }
}

}  // namespace

// A server's text reaches a terminal with its control characters shown as
// '?', on standard error as on standard output, in every command's error
// path: an OSC 52 sequence would write the user's clipboard, a CSI one
// clear the screen.  Run under a pseudo-terminal made by script(1).
TEST(ToolCliErrors, ServerTextOnATerminalCarriesNoControls) {
    const std::string hostile = "\x1b]52;c;aGk=\x07\x1b[2J";
    const std::string list = MakeTempFolder("cli-tty-batch") + "/list";
    WriteFileBytes(list, "a@example.org\n");
    struct Case {
        std::vector<PeerStep> script;
        std::string command;  // PORT: the peer's port
    } cases[] = {
        {{Send("+OK ready\r\n"), Expect("USER"), Send("-ERR " + hostile + "\r\n"), Close()},
         "pop3 --server 127.0.0.1:PORT:3 --user u --password p STAT"},
        {{Send("220 ready\r\n"), Expect("HELO"), Send("554 " + hostile + "\r\n"), Close()},
         "send --server 127.0.0.1:PORT:3 --to a@b --from c@d --body x"},
        {{Send("220 ready\r\n"), Expect("HELO"), Send("554 " + hostile + "\r\n"), Close()},
         "batch --server 127.0.0.1:PORT:3 --from c@d --list '" + list + "' --no-progress --body x"},
        {{Send("220 ready\r\n"), Expect("AUTH TLS"), Send("534 " + hostile + "\r\n"), Close()},
         "ftp --server 127.0.0.1:PORT --timeout 3 --starttls --user u --password p"},
        {{Send("220 ready\r\n"), Expect("USER"), Send("530 " + hostile + "\r\n"), Close()},
         "ftp --server 127.0.0.1:PORT --timeout 3 --user u --password p"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(c.script);
        std::string command = c.command;
        command.replace(command.find("PORT"), 4, std::to_string(peer.port()));
        std::string shown;
        RunCommand("script -q -e -c \"'" + Tool() + "' " + command + "\" /dev/null", &shown);
        peer.Join();
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << command << "\n" << shown;
        EXPECT_EQ(shown.find('\x07'), std::string::npos) << command << "\n" << shown;
        EXPECT_NE(shown.find("?]52;c;aGk=??[2J"), std::string::npos) << command << "\n" << shown;
    }
    // Header text decoded from a mail: "\x1b]52;c;aGk=\x07 x" in an encoded word.
    std::string shown;
    RunCommand("script -q -e -c \"'" + Tool() + "' base64 header '=?US-ASCII?B?G101MjtjO2FHaz0HIHg=?='\" /dev/null",
               &shown);
    EXPECT_EQ(shown.find_first_of("\x1b\x07"), std::string::npos) << shown;
    EXPECT_NE(shown.find("]52;c;aGk=? x"), std::string::npos) << shown;
}

// DELE's count is a status on standard output; when the server refused one
// of the DELE commands the count is an error (standard error, exit 1), even
// though the text is the same count.
TEST(ToolCliErrors, DeleCountIsAStatusOnlyWhenNothingWasRefused) {
    struct Case {
        const char* secondReply;
        int exitStatus;
        const char* shown;
    } cases[] = {
        {"+OK\r\n", 0, "2 message(s) deleted"},
        {"-ERR message 2 is locked\r\n", 1, "pelko pop3: 1 message(s) deleted"},
    };
    for (const Case& c : cases) {
        // Run twice: standard output alone, then both streams.
        auto run = [&](const char* redirection, std::string* output) {
            ScriptedPeer pop3({Send("+OK ready\r\n"), Expect("USER u"), Send("+OK\r\n"), Expect("PASS p"),
                               Send("+OK\r\n"), Expect("DELE 1"), Send("+OK\r\n"), Expect("DELE 2"),
                               Send(c.secondReply), Expect("QUIT"), Send("+OK\r\n"), Close()});
            return RunCommand("'" + Tool() + "' pop3 --server 127.0.0.1:" + std::to_string(pop3.port()) +
                                  ":5 --user u --password p DELE 1-2 " + redirection,
                              output);
        };
        std::string stdoutOnly, output;
        EXPECT_EQ(c.exitStatus, run("2>/dev/null", &stdoutOnly)) << c.secondReply;
        EXPECT_EQ(stdoutOnly.find("deleted") != std::string::npos, c.exitStatus == 0) << stdoutOnly;
        run("2>&1", &output);
        EXPECT_NE(output.find(c.shown), std::string::npos) << output;
    }
}

// With --tls and no port the explanations and the trace name the implicit
// TLS port, not the TLS word read as a port.
TEST(ToolCliErrors, TlsWithoutAPortNamesTheImplicitPort) {
    struct Case {
        const char* command;
        const char* shown;
    } cases[] = {
        {"pop3 --server 127.0.0.1 --tls -v --user u --password p STAT", "connecting to 127.0.0.1:995"},
        {"imap --server 127.0.0.1 --tls -v --user u --password p LIST", "connecting to 127.0.0.1:993"},
    };
    for (const Case& c : cases) {
        std::string output;
        Pelko(c.command, &output);
        EXPECT_NE(output.find(c.shown), std::string::npos) << c.command << "\n" << output;
    }
}
