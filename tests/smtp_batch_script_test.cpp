// The batch loop against a small loopback SMTP server that counts its
// connections and can refuse, drop or stay silent where a real server would
// not on cue; and the control file's edge cases (missing, a folder, empty,
// mixed line ends, over-long lines).
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "smtp/batch_send.h"
#include "support/event_window_class.h"
#include "support/peers.h"
#include "support/scripted_peer.h"
#include "support/scripted_smtp.h"

namespace {

const bool kWindowClass = (pelko::test::RegisterEventWindowClass(), true);

using pelko::test::MakeTempFolder;
using pelko::test::ScriptedPeer;
using pelko::test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

// The scripted SMTP server for many connections, greeted (or not) as the
// case needs.
struct BatchPeer : pelko::test::ScriptedSmtp {
    explicit BatchPeer(ConnectionAnswer answer = nullptr, bool greet = true)
        : ScriptedSmtp(kAnyConnections, std::move(answer), greet ? kGreeting : "") {}
};

// A record for `controlFile` with the usual fields.
struct Batch {
    std::string from = "Sender <s@example.org>", subject = "Hello", body = "body\r\n";
    std::string controlFile;
    char error[128] = "";
    BatchSendRecord record{};

    explicit Batch(std::string file, int32_t group = 10) : controlFile(std::move(file)) {
        record.from = &from[0];
        record.subject = &subject[0];
        record.body = &body[0];
        record.errorText = error;
        record.controlFile = controlFile.empty() ? nullptr : &controlFile[0];
        record.groupSize = group;
    }
};

// What a callback saw at each call.
struct Seen {
    int32_t phase, result;
    std::string line, error;
};

std::string ControlFile(const std::string& tag, const std::string& bytes) {
    std::string path = MakeTempFolder(tag) + "/control.txt";
    WriteFileBytes(path, bytes);
    return path;
}

TEST(BatchFailures, NextMailAfterAFailureStartsOnAFreshConnection) {
    // The second recipient is refused in the middle of a group of three.
    BatchPeer peer([](int, const std::string& line) -> std::string {
        return line.find("refused@") != std::string::npos ? "550 5.1.1 no such user\r\n" : "";
    });
    Batch batch(ControlFile("batch-refused", "a@x.test\nrefused@x.test\nc@x.test\n"), 3);
    std::vector<Seen> seen;
    pelko::BatchCallback callback = [&](BatchSendRecord& r) {
        if (r.phase == 0) r.to = r.currentLine;
        seen.push_back({r.phase, r.result, r.currentLine, r.errorText});
        return 0;
    };
    EXPECT_EQ(pelko::RunBatchSend(peer.Server(3).c_str(), batch.record, callback), 2);
    EXPECT_EQ(batch.record.result, 2);
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[1].result, 1);
    EXPECT_EQ(seen[3].result, 0);
    EXPECT_EQ(seen[3].error, "550 5.1.1 no such user to refused@x.test");
    EXPECT_EQ(seen[5].result, 1);
    EXPECT_EQ(seen[5].error, seen[3].error);  // a success leaves the last failure's text
    // The refused envelope is abandoned with QUIT; the third mail has a
    // connection of its own.
    EXPECT_EQ(peer.Commands(0).back(), "QUIT");
    ASSERT_EQ(peer.Accepted().size(), 2u);
    EXPECT_EQ(peer.Accepted()[0].connection, 0);
    EXPECT_EQ(peer.Accepted()[1].connection, 1);
    EXPECT_EQ(peer.Accepted()[1].recipients, std::vector<std::string>{"c@x.test"});
    EXPECT_EQ(batch.record.currentLine, nullptr);
}

TEST(BatchFailures, ConnectionDroppedBetweenMailsCostsOneReconnect) {
    // After the first mail the server drops the connection, with a 421 or
    // without a word; the caller takes a moment before the next mail, as an
    // idle connection would be dropped.
    for (const char* last : {"close:250 ok\r\n421 4.4.2 closing\r\n", "close:250 ok\r\n"}) {
        SCOPED_TRACE(last);
        BatchPeer peer([&](int connection, const std::string& line) -> std::string {
            return connection == 0 && line == "." ? last : "";
        });
        Batch batch(ControlFile("batch-dropped", "a@x.test\r\nb@x.test\r\nc@x.test\r\n"), 5);
        pelko::BatchCallback callback = [&](BatchSendRecord& r) {
            if (r.phase == 0) r.to = r.currentLine;
            if (r.phase == 0 && std::strcmp(r.currentLine, "b@x.test") == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return 0;
        };
        EXPECT_EQ(pelko::RunBatchSend(peer.Server(3).c_str(), batch.record, callback), 3) << batch.error;
        ASSERT_EQ(peer.Accepted().size(), 3u);
        EXPECT_EQ(peer.Accepted()[1].connection, 1);
        EXPECT_EQ(peer.Accepted()[2].connection, 1);
    }
}

TEST(BatchFailures, EveryLineGetsItsOwnConnectionAttempt) {
    // A server that never greets, and a port where nothing listens.
    BatchPeer silent([](int, const std::string&) -> std::string { return "-"; }, false);
    int unused = pelko::test::UnusedLoopbackPort();
    struct Case {
        std::string server, error;
    };
    for (const Case& c : {Case{silent.Server(1), "time out"},
                          Case{"127.0.0.1:" + std::to_string(unused) + ":1", "Cant connect Server 10061"}}) {
        SCOPED_TRACE(c.server);
        Batch batch(ControlFile("batch-unreached", "a@x.test\nb@x.test\n"));
        std::vector<std::string> errors;
        pelko::BatchCallback callback = [&](BatchSendRecord& r) {
            if (r.phase == 0) r.to = r.currentLine;
            if (r.phase == 1) errors.push_back(r.errorText);
            return 0;
        };
        auto started = Clock::now();
        EXPECT_EQ(pelko::RunBatchSend(c.server.c_str(), batch.record, callback), 0);
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(4000));
        EXPECT_EQ(errors, (std::vector<std::string>{c.error, c.error}));
    }
    EXPECT_EQ(silent.Connections(), 2);  // the second line did not wait on the first one's dialogue
}

TEST(BatchControlFile, MissingFolderOrNullFieldsSendNothing) {
    std::string folder = MakeTempFolder("batch-folder");
    for (const std::string& path : {folder + "/missing.txt", folder}) {
        Batch batch(path);
        EXPECT_EQ(pelko::RunBatchSend("127.0.0.1", batch.record, nullptr), 0);
        EXPECT_EQ(std::string(batch.error), ("cannot open control file " + path).substr(0, 79));
    }
    Batch noFile("");
    EXPECT_EQ(pelko::RunBatchSend("127.0.0.1", noFile.record, nullptr), 0);
    EXPECT_STREQ(noFile.error, "");
    Batch noError(folder);
    noError.record.errorText = nullptr;
    EXPECT_EQ(pelko::RunBatchSend("127.0.0.1", noError.record, nullptr), 0);
}

TEST(BatchControlFile, LinesSplitAtEveryLineEndAndLongLinesFail) {
    std::string exact(511 - 7, 'e'), longer(600, 'l');
    exact += "@x.test";
    // CR LF, LF and a lone CR each end a line; "\r\r" holds an empty line.
    std::string bytes = "a@x.test\r\nb@x.test\nc@x.test\r\r" + longer + "\n" + exact + "\rd@x.test";
    BatchPeer peer;
    Batch batch(ControlFile("batch-lines", bytes), 0);
    std::vector<Seen> seen;
    pelko::BatchCallback callback = [&](BatchSendRecord& r) {
        if (r.phase == 0) r.to = r.currentLine;
        if (r.phase == 1) seen.push_back({r.phase, r.result, r.currentLine, r.errorText});
        return 0;
    };
    EXPECT_EQ(pelko::RunBatchSend(peer.Server(3).c_str(), batch.record, callback), 5);
    EXPECT_EQ(batch.record.groupSize, INT32_MAX);
    // Each line with its result, and the failure's text when it failed.
    const Seen expected[] = {{1, 1, "a@x.test", ""}, {1, 1, "b@x.test", ""}, {1, 1, "c@x.test", ""},
                             {1, 0, "", "BAD Server or TO field"},
                             {1, 0, longer.substr(0, 511), "control file line too long"},
                             {1, 1, exact, ""}, {1, 1, "d@x.test", ""}};
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].line, expected[i].line);
        EXPECT_EQ(seen[i].result, expected[i].result);
        if (expected[i].result == 0) {
            EXPECT_EQ(seen[i].error, expected[i].error);
        }
    }
    // No mail went to a piece of the long line, and a line of 511 is whole.
    // The empty and the long line sent nothing: one connection carried all.
    std::vector<pelko::test::SmtpMail> mails = peer.Accepted();
    ASSERT_EQ(mails.size(), 5u);
    EXPECT_EQ(mails[3].recipients, std::vector<std::string>{exact});
    EXPECT_EQ(mails[4].connection, 0);
    EXPECT_EQ(mails[4].recipients, std::vector<std::string>{"d@x.test"});
}

TEST(BatchControlFile, EmptyFileMakesNoConnectionAndNoCall) {
    BatchPeer peer;
    Batch batch(ControlFile("batch-empty", ""));
    batch.record.result = 7;
    int calls = 0;
    EXPECT_EQ(pelko::RunBatchSend(peer.Server(3).c_str(), batch.record, [&](BatchSendRecord&) { return ++calls, 0; }), 0);
    EXPECT_EQ(batch.record.result, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(peer.Connections(), 0);
}

TEST(BatchCallback, StopEndsTheRunWithoutTheGroupPause) {
    BatchPeer peer;
    // Phase 0 of the first line: nothing is sent.  Phase 1 of the second
    // line, at the end of a group with a long pause: the call returns at once.
    struct Case {
        int32_t stopPhase;
        std::string stopLine;
        int sent;
    };
    for (const Case& c : {Case{0, "a@x.test", 0}, Case{1, "b@x.test", 2}}) {
        SCOPED_TRACE(c.stopLine);
        Batch batch(ControlFile("batch-stop", "a@x.test\nb@x.test\nc@x.test\n"), 2);
        batch.record.pause = 5000;
        int mailsBefore = static_cast<int>(peer.Accepted().size());
        pelko::BatchCallback callback = [&](BatchSendRecord& r) {
            if (r.phase == 0) r.to = r.currentLine;
            return r.phase == c.stopPhase && c.stopLine == r.currentLine ? 1 : 0;
        };
        auto started = Clock::now();
        EXPECT_EQ(pelko::RunBatchSend(peer.Server(3).c_str(), batch.record, callback), c.sent);
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(4000));  // no five-second pause
        EXPECT_EQ(batch.record.result, c.sent);
        EXPECT_EQ(static_cast<int>(peer.Accepted().size()) - mailsBefore, c.sent);
    }
}

}  // namespace
