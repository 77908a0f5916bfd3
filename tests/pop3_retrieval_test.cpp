// Retrieval, saving and deletion against a scripted server: the saved bytes
// when the data arrives in pieces, the naming marks, hostile identifiers,
// progress and cancellation, the failures that stop or skip a message, and
// DELE and DELU.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "pop3_call.h"
#include "support/peers.h"
#include "support/scripted_peer.h"

namespace pelko::pop3 {
namespace {

using test::CallPop3;
using test::Expect;
using test::LoopbackServer;
using test::Pause;
using test::PeerStep;
using test::ScriptedPeer;
using test::Send;

using test::kLogin;
using test::kQuit;
using test::Script;

// One RETR exchange. The data goes out as it stands, so a caller must supply the dot-stuffing and
// the ".\r\n" terminator itself; leaving out the terminator makes a message that is cut off.
Script Retr(int number, const std::string& data) {
    return {Expect("RETR " + std::to_string(number)), Send("+OK message follows\r\n" + data)};
}
// One UIDL exchange: Uidl(2, "d/e") answers "UIDL 2" with "+OK 2 d/e".
Script Uidl(int number, const std::string& id) {
    return {Expect("UIDL " + std::to_string(number)), Send("+OK " + std::to_string(number) + " " + id + "\r\n")};
}

// Sorted, so that a comparison does not depend on the order in which the system lists a folder.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names = platform::ListFolder(folder.c_str());
    std::sort(names.begin(), names.end());
    return names;
}

// Progress calls seen by the procedure, and when it answers nonzero.
struct ProgressLog {
    // Pairs of sequence number and bytes received so far, in the order of the calls.
    std::vector<std::pair<int, int>> calls;
    // Sequence numbers start at 1, so the default of 0 never cancels.
    int cancelAtSequence = 0;
};
// The procedure is handed two numbers and no context, so it finds its log through this global. It
// is dereferenced unchecked: a test must point it at a live log before any call made with
// UserWithProgress().
ProgressLog* g_progress = nullptr;
// A nonzero answer cancels the command. The call is recorded first, so the canceling one is in the
// log too.
int RecordProgress(int32_t sequence, int32_t bytes) {
    g_progress->calls.emplace_back(sequence, bytes);
    return sequence == g_progress->cancelAtSequence ? 1 : 0;
}
// The procedure travels in the user field, after a tab, as its address in decimal.
std::string UserWithProgress() {
    return "bob\t" + std::to_string(reinterpret_cast<uintptr_t>(&RecordProgress));
}

// The pieces add up to "line", "..stuffed", "..", "Thanks" and the terminator. The pauses make
// them arrive apart, so a dot has to be judged before the rest of its line is there.
TEST(Pop3Save, PiecesOfStuffedDataAreSavedExactlyUnderTimeStampedNames) {
    std::string folder = test::MakeTempFolder("pop3-save");
    // Stuffed dots split from their lines and the terminator from its line end.
    Script first = {Expect("RETR 1"), Send("+OK 40 octets\r\nline\r\n."), Pause(60), Send(".stuffed\r\n"),
                    Pause(60), Send(".."), Pause(60), Send("\r\nThanks\r"), Pause(60), Send("\n.\r\n")};
    ScriptedPeer peer(kLogin + first + Retr(2, "second\r\n.\r\n") + kQuit, 3000);
    ProgressLog log;
    g_progress = &log;
    test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), UserWithProgress(), "secret", "SAVE 1-2",
                                   folder.c_str());
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(call.error, "");
    ASSERT_EQ(call.result, 2);
    EXPECT_EQ(test::ReadFileBytes(call.strings[0]), "line\r\n.stuffed\r\n.\r\nThanks");
    EXPECT_EQ(test::ReadFileBytes(call.strings[1]), "second");
    std::string counter1 = test::TimeStampCounter(call.strings[0], folder);
    std::string counter2 = test::TimeStampCounter(call.strings[1], folder);
    ASSERT_EQ(counter1.size(), 2u) << call.strings[0];
    ASSERT_EQ(counter2.size(), 2u) << call.strings[1];
    // The two saves may fall into different seconds, and then the counters are not tied to each
    // other. They are compared only if the names agree up to their last six characters, which take
    // in the counter.
    if (call.strings[0].substr(0, call.strings[0].size() - 6) ==
        call.strings[1].substr(0, call.strings[1].size() - 6)) {
        EXPECT_EQ(counter1 + counter2, "0001") << "same second: the counter moves on";
    }
    struct stat st;
    ASSERT_EQ(stat(call.strings[0].c_str(), &st), 0);
    // The file is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The procedure saw each message by its sequence number with a growing total.
    ASSERT_FALSE(log.calls.empty());
    EXPECT_EQ(log.calls.front().first, 1);
    EXPECT_EQ(log.calls.back().first, 2);
    // Starting at 0 makes the first report for message 1 carry at least one byte, and each later
    // one must be larger than the one before.
    int lastOfFirst = 0;
    for (auto [sequence, bytes] : log.calls) {
        if (sequence != 1) continue;
        EXPECT_GT(bytes, lastOfFirst);
        lastOfFirst = bytes;
    }
    // Counted as received, not as saved: 6 for "line", 11 for "..stuffed", 4 for "..", 8 for
    // "Thanks", each with its CR LF, and 3 for the terminator make 32. The saved file has 25,
    // without two stuffed dots, the last CR LF and the terminator.
    EXPECT_EQ(lastOfFirst, 32) << "every byte after the RETR reply line";
}

// SAVE ends at the first message that fails: what was saved before stays and is returned together
// with the error. No script holds a request for a message after the failing one. The case cut off
// in the middle has no QUIT either, because the server has closed the connection.
TEST(Pop3Save, FailuresStopTheCommandWithWhatWasSaved) {
    struct Case {
        const char* name;
        const char* mark;
        Script script;
        int result;
        std::string error;
    } cases[] = {
        {"cut off in the middle", "",
         Retr(1, "one\r\n.\r\n") + Script{Expect("RETR 2"), Send("+OK\r\npartial line\r\nmore"), test::Close()},
         1, "POP3 error message cut off"},
        {"refused RETR", "", Retr(1, "one\r\n.\r\n") + Script{Expect("RETR 2"), Send("-ERR no such message\r\n")} + kQuit,
         1, "POP3 error -ERR no such message"},
        {"negative UIDL under a mark", ">",
         Script{Expect("UIDL 1"), Send("-ERR no such message\r\n")} + kQuit, 0,
         "POP3 error -ERR no such message"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so the number of files in it can be compared with the
        // result.
        std::string folder = test::MakeTempFolder("pop3-fail");
        ScriptedPeer peer(kLogin + c.script, 3000);
        test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", "SAVE 1-3",
                                       (c.mark + folder).c_str());
        peer.Join();
        EXPECT_EQ(peer.Failure(), "") << c.name;
        EXPECT_EQ(call.result, c.result) << c.name;
        EXPECT_EQ(call.error, c.error) << c.name;
        // The result counts the saved messages, so an equal number of files means that the failed
        // one left nothing behind.
        EXPECT_EQ(Entries(folder).size(), static_cast<size_t>(c.result)) << c.name << ": no partial file";
    }
}

// Neither script contains a RETR, so the length must be checked before anything is fetched. With
// '>' the identifier has to be asked for first, because the name is made from it.
TEST(Pop3Save, NamesThatDoNotFitAreRefusedBeforeRetrieval) {
    // A folder of about 500 characters: room for neither a time-stamped name
    // nor a 20-byte identifier.
    std::string deep = test::MakeTempFolder("pop3-deep");
    // The length is spread over levels of at most 60 characters, since file systems limit a single
    // name, commonly to 255 bytes. With its slash the last level brings the path to 495 or 496.
    while (deep.size() < 495) {
        deep += "/" + std::string(std::min<size_t>(60, 495 - deep.size()), 'd');
        platform::CreateFolder(deep.c_str());
    }
    struct Case {
        std::string folder;
        Script script;
    } cases[] = {
        {deep, kQuit},
        {">" + deep, Uidl(1, std::string(20, 'i')) + kQuit},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(kLogin + c.script, 3000);
        test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", "SAVE 1", c.folder.c_str());
        peer.Join();
        EXPECT_EQ(peer.Failure(), "") << c.folder.size();
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.error, "POP3 error file name too long");
        EXPECT_TRUE(Entries(deep).empty());
    }
}

// The cases share one folder and run in order, so the files of earlier ones are still there: an
// identifier meant to be new must not occur in a case above it. "abc" is present from the start
// and must come through all of them unchanged.
TEST(Pop3Save, NamingMarksSkipOrReuseWhatIsPresent) {
    std::string folder = test::MakeTempFolder("pop3-marks");
    test::WriteFileBytes(folder + "/abc", "kept");
    struct Case {
        const char* command;
        const char* mark;
        Script script;
        // The names expected back, in order; "*" accepts a time-stamped name.
        std::vector<std::string> names;
    } cases[] = {
        {"SAVE 1-2", ">", Uidl(1, "abc") + Uidl(2, "d/e") + Retr(2, "de\r\n.\r\n") + kQuit, {"abc", "dX2Fe"}},
        // '<': present ones are passed over and one more is tried in their place.
        {"SAVE 1-2", "<", Uidl(1, "abc") + Uidl(2, "new") + Retr(2, "n\r\n.\r\n") + Uidl(3, "more") +
                              Retr(3, "m\r\n.\r\n") + kQuit,
         {"new", "more"}},
        // SAVD counts a present one as saved and deletes it with the rest.
        {"SAVD 1-2", "<", Uidl(1, "abc") + Uidl(2, "gone") + Retr(2, "g\r\n.\r\n") +
                              Script{Expect("DELE 1"), Send("+OK\r\n"), Expect("DELE 2"), Send("+OK\r\n")} + kQuit,
         {"abc", "gone"}},
        // An identifier line without an identifier: a time-stamped name.
        {"SAVE 1", ">", Script{Expect("UIDL 1"), Send("+OK 1\r\n")} + Retr(1, "t\r\n.\r\n") + kQuit, {"*"}},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(kLogin + c.script, 3000);
        test::Pop3Call call =
            CallPop3(LoopbackServer(peer.port()), "bob", "secret", c.command, (c.mark + folder).c_str());
        peer.Join();
        EXPECT_EQ(peer.Failure(), "") << c.command << c.mark;
        // Checked before the loop, which indexes both lists by the same number.
        ASSERT_EQ(call.strings.size(), c.names.size()) << c.command << c.mark << " " << call.error;
        for (size_t i = 0; i < c.names.size(); ++i) {
            if (c.names[i] == "*") {
                EXPECT_EQ(test::TimeStampCounter(call.strings[i], folder).size(), 2u) << call.strings[i];
            }
            else EXPECT_EQ(call.strings[i], folder + "/" + c.names[i]);
        }
    }
    EXPECT_EQ(test::ReadFileBytes(folder + "/abc"), "kept") << "a present file is never fetched again";
    // The slash of "d/e" is written as X and its hexadecimal code, 2F, so the message is a file in
    // the folder and not one in a subfolder "d".
    EXPECT_EQ(test::ReadFileBytes(folder + "/dX2Fe"), "de");
}

// Slash and backslash become X2F and X5C. Dots stay where the name has other characters, as in
// "..X2Fx", but "." and ".." would name a folder and are written as X2E and X2EX2E.
TEST(Pop3Save, HostileIdentifiersStayInsideTheFolder) {
    std::string parent = test::MakeTempFolder("pop3-hostile");
    // One level below the temporary folder, so that a file written through "../x" would turn up in
    // the parent, which is listed at the end.
    std::string folder = parent + "/in";
    platform::CreateFolder(folder.c_str());
    const std::vector<std::string> ids = {"../x", "/etc/passwd", "a\\b", "..", "."};
    Script script;
    // Message numbers start at 1, the index at 0.
    for (size_t i = 0; i < ids.size(); ++i) {
        int n = static_cast<int>(i) + 1;
        script = script + Uidl(n, ids[i]) + Retr(n, "m" + std::to_string(n) + "\r\n.\r\n");
    }
    ScriptedPeer peer(kLogin + script + kQuit, 3000);
    test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", "SAVE 1-5", (">" + folder).c_str());
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(call.strings, (std::vector<std::string>{folder + "/..X2Fx", folder + "/X2FetcX2Fpasswd",
                                                      folder + "/aX5Cb", folder + "/X2EX2E", folder + "/X2E"}));
    EXPECT_EQ(Entries(parent), std::vector<std::string>{"in"}) << "nothing written beside the folder";
    EXPECT_EQ(Entries(folder).size(), 5u);
}

TEST(Pop3Save, CancellationRemovesThePartialFileAndDeletesNothing) {
    // The procedure answers nonzero for the second message: the first stays
    // saved, the second leaves nothing, and nothing is deleted.
    struct Case {
        const char* command;
        Script stat;
    } cases[] = {
        {"SAVD 1-3", {}},
        {"SAVEALLD", {Expect("STAT"), Send("+OK 3 300\r\n")}},
    };
    for (const Case& c : cases) {
        std::string folder = test::MakeTempFolder("pop3-cancel");
        // Message 2 is sent whole and QUIT is still expected, so canceling leaves the connection
        // in step and the session is closed in the normal way. Message 3 is not asked for.
        ScriptedPeer peer(kLogin + c.stat + Retr(1, "one\r\n.\r\n") + Retr(2, "two\r\n.\r\n") + kQuit, 3000);
        ProgressLog log;
        // Message 1 is complete by then, so the test tells a saved message from the one being
        // received.
        log.cancelAtSequence = 2;
        g_progress = &log;
        test::Pop3Call call =
            CallPop3(LoopbackServer(peer.port()), UserWithProgress(), "secret", c.command, folder.c_str());
        peer.Join();
        EXPECT_EQ(peer.Failure(), "") << c.command;
        EXPECT_EQ(call.result, 1) << c.command;
        EXPECT_EQ(call.error, "canceled") << c.command;
        EXPECT_EQ(Entries(folder).size(), 1u) << c.command;
        // Deletion comes after all the saving, so canceling also spares message 1, although its
        // file was saved.
        EXPECT_EQ(peer.Received().find("DELE"), std::string::npos) << c.command;
    }
}

TEST(Pop3Save, FailedWriteRemovesTheFileAndThatMessageStaysOnTheServer) {
    // A file-size limit makes the second message's writes fail part-way.
    std::string folder = test::MakeTempFolder("pop3-full");
    // SAVD 1-3 gives up after the failed write, so there is no RETR 3, but message 1 is safely on
    // disk and still deleted. That differs from a cancellation, which deletes nothing. The DELE
    // can only get its own reply if message 2 was read to its end despite the failure.
    ScriptedPeer peer(kLogin + Retr(1, "small\r\n.\r\n") + Retr(2, std::string(100000, 'b') + "\r\n.\r\n") +
                          Script{Expect("DELE 1"), Send("+OK\r\n")} + kQuit,
                      3000);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges.
    struct rlimit small = saved;
    // Between the two messages: "small" fits, the 100000 bytes of message 2 do not.
    small.rlim_cur = 20000;
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write fails with an error instead, and that is what the test needs.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", "SAVD 1-3", folder.c_str());
    // The limit holds for the whole process, so it is lifted right after the call, and before the
    // signal gets its old handler back.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(call.error, "file can't write");
    ASSERT_EQ(call.result, 1);
    EXPECT_EQ(Entries(folder).size(), 1u) << "the partial file is gone";
    EXPECT_EQ(test::ReadFileBytes(call.strings[0]), "small");
    EXPECT_EQ(peer.Received().find("DELE 2"), std::string::npos);
}

// SAVEALLD goes on after a message that fails, unlike SAVE. Each failed one keeps its place as a
// null string, so a position in the result still tells the message number, and only message 2, the
// one saved, is deleted.
TEST(Pop3SaveAll, FailedMessagesLeaveNullSlotsAndStayOnTheServer) {
    std::string folder = test::MakeTempFolder("pop3-saveall");
    platform::CreateFolder((folder + "/taken").c_str());  // a folder where message 1's file would go
    // Message 1 is fetched although "taken" exists, since a folder does not count as a saved
    // message. Its 40000 bytes have to be read up to the terminator even though no file can take
    // them; otherwise they would be taken for the reply to UIDL 2.
    ScriptedPeer peer(kLogin +
                          Script{Expect("STAT"), Send("+OK 3 300\r\n")} + Uidl(1, "taken") +
                          Retr(1, std::string(40000, 'x') + "\r\n.\r\n") + Uidl(2, "two") + Retr(2, "2\r\n.\r\n") +
                          Uidl(3, "three") + Script{Expect("RETR 3"), Send("-ERR locked\r\n")} +
                          Script{Expect("DELE 2"), Send("+OK\r\n")} + kQuit,
                      3000);
    test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", "SAVEALLD", (">" + folder).c_str());
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(call.strings, (std::vector<std::string>{"<null>", folder + "/two", "<null>"}));
    // Messages 1 and 3 both fail; the error reported is that of the last.
    EXPECT_EQ(call.error, "POP3 error -ERR locked");
    EXPECT_EQ(test::ReadFileBytes(folder + "/two"), "2");
}

TEST(Pop3Save, TricklingMessageEndsAtTheLowSpeedLimit) {
    // A byte every 100 ms: each wait is short, but less than 1 KiB arrives in
    // the one-second time-out, so the message ends as cut off after about a
    // second instead of when the server stops.
    std::string folder = test::MakeTempFolder("pop3-trickle");
    // About ten bytes arrive in a second, far below 1 KiB, yet no single wait comes near the
    // time-out. A limit on each wait alone would let the stream run to its end.
    ScriptedPeer peer(kLogin + Script{Expect("RETR 1"), Send("+OK\r\nSubject: s\r\n\r\n"),
                                      test::Repeat("x", 100, 8000)},
                      3000);
    auto start = std::chrono::steady_clock::now();
    // The last field of the server string is the time-out in seconds.
    test::Pop3Call call = CallPop3("127.0.0.1:" + std::to_string(peer.port()) + ":1", "bob", "secret",
                                   "SAVE 1", folder.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peer.Join();
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.error, "POP3 error message cut off");
    EXPECT_LT(seconds, 5.0);  // about the one-second time-out, not the eight seconds of the stream
    EXPECT_TRUE(Entries(folder).empty());
}

TEST(Pop3SaveAll, ConnectionOutOfStepEndsTheCommand) {
    // Message 2 stalls past the time-out; what comes late must never be taken
    // for the reply to a further command: only QUIT follows.
    std::string folder = test::MakeTempFolder("pop3-stall");
    // The pause of 1300 ms outlasts the one-second time-out. The late data starts with "+OK" so
    // that a client still reading replies would accept it, and the closing read collects whatever
    // the client sends after giving up.
    ScriptedPeer peer(kLogin + Script{Expect("STAT"), Send("+OK 3 300\r\n")} + Retr(1, "one\r\n.\r\n") +
                          Script{Expect("RETR 2"), Send("+OK\r\nfirst half\r\n"), Pause(1300),
                                 Send("+OK fake reply\r\nrest\r\n.\r\n"), test::ReadAll(400)},
                      4000);
    test::Pop3Call call = CallPop3("127.0.0.1:" + std::to_string(peer.port()) + ":1", "bob", "secret",
                                   "SAVEALLD", folder.c_str());
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    // Message 3 has no slot, not even a null one: the command ended before reaching it.
    ASSERT_EQ(call.strings.size(), 2u);
    EXPECT_EQ(call.strings[1], "<null>");
    EXPECT_EQ(call.error, "POP3 error message cut off");
    EXPECT_EQ(Entries(folder).size(), 1u);
    std::string sent = peer.Received();
    // Message 1 was saved but is not deleted either, because no reply on this connection can be
    // matched to a command any more.
    EXPECT_EQ(sent.substr(sent.find("RETR 2")), "RETR 2\nQUIT\r\n") << "no DELE, no RETR 3";
}

TEST(Pop3SaveAll, RefusedStatEndsWithoutQuit) {
    // The script goes on reading for a while after the refusal, so that a QUIT would be recorded
    // if one were sent.
    ScriptedPeer peer(kLogin + Script{Expect("STAT"), Send("-ERR busy\r\n"), test::ReadAll(300)}, 3000);
    test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", "SAVEALL", nullptr);
    peer.Join();
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.error, "POP3 error -ERR busy");
    EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
}

// DELE gives its count as the error text with a result of 0. A refused deletion is only left out
// of the count; the server's -ERR text is not passed on.
TEST(Pop3Dele, CountOfConfirmedDeletions) {
    struct Case {
        const char* command;
        Script script;
        const char* error;
    } cases[] = {
        {"DELE 3", {Expect("DELE 3"), Send("-ERR no such message\r\n")}, "0 message(s) deleted"},
        {"DELE 1-2", {Expect("DELE 1"), Send("+OK\r\n"), Expect("DELE 2"), Send("+OK\r\n")}, "2 message(s) deleted"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(kLogin + c.script + kQuit, 3000);
        test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", c.command, nullptr);
        peer.Join();
        EXPECT_EQ(peer.Failure(), "") << c.command;
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.error, c.error);
    }
}

// A mailbox of `count` messages that answers STAT, UIDL n, DELE n and QUIT,
// recording every command.
struct FakeMailbox {
    // Stays the same throughout: STAT reports it again after a DELE, and no message is renumbered.
    int count;
    // Gives the identifier for a message number, counted from 1.
    std::function<std::string(int)> uid;
    // Includes the login commands; the test reads it only after peer.Join().
    std::vector<std::string> commands;

    // Serves one connection until QUIT, or until no further line can be read. Commands it does not
    // know, the login among them, get a plain "+OK", and so does DELE for any number.
    void Serve(int fd) {
        std::string pending, line;
        ScriptedPeer::SendAll(fd, "+OK ready\r\n");
        while (ScriptedPeer::ReadLineFrom(fd, line, pending, 3000)) {
            commands.push_back(line);
            // The number follows a four-letter verb and a blank: "UIDL 12" gives 12. For a shorter
            // line such as "STAT" the offset is held to the end of the string, where atoi finds
            // nothing and gives 0.
            int n = std::atoi(line.c_str() + std::min<size_t>(5, line.size()));
            std::string reply = "+OK\r\n";
            if (line == "STAT") reply = "+OK " + std::to_string(count) + " 1000\r\n";
            else if (line.rfind("UIDL ", 0) == 0)
                reply = n >= 1 && n <= count ? "+OK " + std::to_string(n) + " " + uid(n) + "\r\n" : "-ERR no such message\r\n";
            ScriptedPeer::SendAll(fd, reply);
            if (line == "QUIT") return;
        }
    }
    // The numbers given with one verb, in the order received. The blank after the verb is part of
    // the match.
    std::vector<int> Numbers(const std::string& verb) const {
        std::vector<int> numbers;
        for (const std::string& c : commands)
            if (c.rfind(verb + " ", 0) == 0) numbers.push_back(std::atoi(c.c_str() + verb.size() + 1));
        return numbers;
    }
};

// Each pass starts with a STAT and is listed to its end: in the first case both identifiers are
// known by message 100, yet 256 are asked for. A further pass follows only while an identifier is
// missing. Deletion goes by message number, not by the order in the request: "id550,aX2Fb" deletes
// 3 and then 550.
TEST(Pop3Delu, PassesOverTheMailboxUntilEveryIdentifierIsFound) {
    struct Case {
        const char* command;
        // The number of UIDL commands expected, and the highest message number asked for, as the
        // listing runs up from 1 without gaps or repeats.
        int lastListed;
        // Counted by STAT commands. For 600 messages the passes list 256, 255 and 89; an
        // identifier that is never found costs a fourth STAT.
        size_t passes;
        std::vector<int> deleted;
        const char* error;
    } cases[] = {
        {"DELU aX2Fb,id100", 256, 1, {3, 100}, "2 message(s) deleted"},  // file-name form of "a/b"
        {"DELU id550,aX2Fb", 600, 3, {3, 550}, "2 message(s) deleted"},
        // The last pass starts beyond the count and lists nothing.
        {"DELU nothing", 600, 4, {}, "0 message(s) deleted"},
    };
    for (const Case& c : cases) {
        // Message 3 has a slash in its identifier, so it can only be matched through the escaped
        // form "aX2Fb"; the others are "id" and their number.
        FakeMailbox box{600, [](int n) { return n == 3 ? std::string("a/b") : "id" + std::to_string(n); }, {}};
        // The peer works on the mailbox by reference, so the mailbox is declared first and
        // outlives it.
        ScriptedPeer peer([&box](int fd) { box.Serve(fd); });
        test::Pop3Call call = CallPop3(LoopbackServer(peer.port()), "bob", "secret", c.command, nullptr);
        peer.Join();
        EXPECT_EQ(call.result, 0) << c.command;
        EXPECT_EQ(call.error, c.error) << c.command;
        std::vector<int> listed = box.Numbers("UIDL");
        ASSERT_EQ(listed.size(), static_cast<size_t>(c.lastListed)) << c.command;
        for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i], static_cast<int>(i) + 1);
        EXPECT_EQ(box.Numbers("DELE"), c.deleted) << c.command;
        // Passes: 1-256, then 257-511, then 512-600 (each after a fresh STAT).
        size_t stats = std::count(box.commands.begin(), box.commands.end(), "STAT");
        EXPECT_EQ(stats, c.passes) << c.command;
    }
}

}  // namespace
}  // namespace pelko::pop3
