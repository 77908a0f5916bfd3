// The batch loop against a small loopback SMTP server that counts its
// connections and can refuse, drop or stay silent where a real server would
// not on cue; and the control file's edge cases (missing, a folder, empty,
// mixed line ends, over-long lines).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "smtp/batch_send.h"
#include "support/event_window_class.h"
#include "support/peers.h"
#include "support/scripted_peer.h"

namespace {

const bool kWindowClass = (pelko::test::RegisterEventWindowClass(), true);

using pelko::test::MakeTempFolder;
using pelko::test::ScriptedPeer;
using pelko::test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

// One mail as the server took it: the connection it came on (0, 1, ...)
// and its RCPT TO lines.
struct TakenMail {
    int connection;
    std::vector<std::string> recipients;
};

// Accepts connections one after another until the test ends it, and answers
// each command through `answer(connection, line)`: "" gives the usual reply,
// "-" no reply at all, "close:TEXT" sends TEXT and drops the connection.  The
// reply to a mail's final dot is asked for with the line ".".
class BatchPeer {
public:
    using Answer = std::function<std::string(int connection, const std::string& line)>;

    explicit BatchPeer(Answer answer = nullptr, bool greet = true)
        : answer_(std::move(answer)), greet_(greet) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listen_, 8);
        socklen_t size = sizeof address;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~BatchPeer() {
        done_ = true;
        thread_.join();
        close(listen_);
    }
    std::string Server(int timeout = 3) const {
        return "client.test/127.0.0.1:" + std::to_string(port_) + ":" + std::to_string(timeout);
    }
    int Connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connections_;
    }
    std::vector<TakenMail> Mails() {
        std::lock_guard<std::mutex> lock(mutex_);
        return mails_;
    }
    // Every command line of one connection, in order.
    std::vector<std::string> Commands(int connection) {
        std::lock_guard<std::mutex> lock(mutex_);
        return connection < static_cast<int>(commands_.size()) ? commands_[connection]
                                                                : std::vector<std::string>{};
    }

private:
    static std::string Usual(const std::string& line) {
        if (line == "DATA") return "354 go ahead\r\n";
        if (line == "QUIT") return "221 bye\r\n";
        return "250 ok\r\n";
    }
    void Run() {
        auto deadline = Clock::now() + std::chrono::seconds(9);
        while (!done_ && Clock::now() < deadline) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            int number;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                number = connections_++;
                commands_.emplace_back();
            }
            Serve(fd, number);
            close(fd);
        }
    }
    void Serve(int fd, int number) {
        if (greet_) ScriptedPeer::SendAll(fd, "220 batch.test ESMTP\r\n");
        std::string pending, line;
        TakenMail mail{number, {}};
        bool inData = false;
        while (!done_ && ScriptedPeer::ReadLineFrom(fd, line, pending, 4000)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (inData) {
                if (line != ".") continue;
                inData = false;
                line = ".";
            } else {
                std::lock_guard<std::mutex> lock(mutex_);
                commands_[number].push_back(line);
            }
            std::string reply = answer_ ? answer_(number, line) : "";
            if (reply.empty()) reply = Usual(line);
            bool dropAfter = reply.compare(0, 6, "close:") == 0;
            if (dropAfter) reply.erase(0, 6);
            if (line.compare(0, 8, "RCPT TO:") == 0 && reply[0] == '2') mail.recipients.push_back(line.substr(9));
            if (line == "." && reply[0] == '2') {
                std::lock_guard<std::mutex> lock(mutex_);
                mails_.push_back(mail);
            }
            if (line == "." || line.compare(0, 10, "MAIL FROM:") == 0) mail.recipients.clear();
            if (reply != "-" && !ScriptedPeer::SendAll(fd, reply)) return;
            if (dropAfter) return;
            if (line == "DATA" && reply.compare(0, 3, "354") == 0) inData = true;
            if (line == "QUIT") return;
        }
    }

    Answer answer_;
    bool greet_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    int connections_ = 0;
    std::vector<std::vector<std::string>> commands_;
    std::vector<TakenMail> mails_;
    std::thread thread_;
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
    EXPECT_EQ(pelko::RunBatchSend(peer.Server().c_str(), batch.record, callback), 2);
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
    ASSERT_EQ(peer.Mails().size(), 2u);
    EXPECT_EQ(peer.Mails()[0].connection, 0);
    EXPECT_EQ(peer.Mails()[1].connection, 1);
    EXPECT_EQ(peer.Mails()[1].recipients, std::vector<std::string>{"c@x.test"});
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
        EXPECT_EQ(pelko::RunBatchSend(peer.Server().c_str(), batch.record, callback), 3) << batch.error;
        ASSERT_EQ(peer.Mails().size(), 3u);
        EXPECT_EQ(peer.Mails()[1].connection, 1);
        EXPECT_EQ(peer.Mails()[2].connection, 1);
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
    EXPECT_EQ(pelko::RunBatchSend(peer.Server().c_str(), batch.record, callback), 5);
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
    std::vector<TakenMail> mails = peer.Mails();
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
    EXPECT_EQ(pelko::RunBatchSend(peer.Server().c_str(), batch.record, [&](BatchSendRecord&) { return ++calls, 0; }), 0);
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
        int mailsBefore = static_cast<int>(peer.Mails().size());
        pelko::BatchCallback callback = [&](BatchSendRecord& r) {
            if (r.phase == 0) r.to = r.currentLine;
            return r.phase == c.stopPhase && c.stopLine == r.currentLine ? 1 : 0;
        };
        auto started = Clock::now();
        EXPECT_EQ(pelko::RunBatchSend(peer.Server().c_str(), batch.record, callback), c.sent);
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(4000));  // no five-second pause
        EXPECT_EQ(batch.record.result, c.sent);
        EXPECT_EQ(static_cast<int>(peer.Mails().size()) - mailsBefore, c.sent);
    }
}

}  // namespace
