// The IMAP dialogue against a scripted server, for what no real server
// does: the request checks in order, LOGIN's quoting and its refusal under
// LOGINDISABLED, and the hostile cases (literals too large or larger than
// the message, endless responses, a tag never sent, a stall inside a
// literal), each bounded with a clear error and no file left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imap/imap_reader.h"
#include "imap_call.h"
#include "net/dialogue_trace.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "pop3_call.h"
#include "support/event_window_class.h"
#include "support/peers.h"
#include "support/scripted_peer.h"

namespace pelko::test {
namespace {

// Drives whole IMAP calls against scripts that are joined from parts: greeting and login, for
// saves the opening, search and fetch, then the answer a test is about. The client numbers its
// tags from A0001 on each connection, so one command more or less in the client shifts each tag
// after it in these scripts. The name and password here are the ones Call sends by default. After
// a call, a test joins the peer and then looks at the script's outcome, the error text, the trace
// or the folder.
const Script kGreetLogin = {Send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), Expect("A0001 LOGIN \"bob\" \"secret\""),
                            Send("A0001 OK [CAPABILITY IMAP4rev1] in\r\n")};
// SELECT or EXAMINE of INBOX and the UID SEARCH of a SAVE.
const Script kOpenSearch = {Expect("A0002 EXAMINE \"INBOX\""),
                            Send("* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\nA0002 OK done\r\n"),
                            Expect("A0003 UID SEARCH UID 5"), Send("* SEARCH 5\r\nA0003 OK done\r\n"),
                            Expect("A0004 UID FETCH 5 (UID RFC822.SIZE BODY.PEEK[])")};

// The password can be replaced, but then kGreetLogin no longer fits and the test has to script its
// own login.
ImapCall Call(const ScriptedPeer& peer, const std::string& command, const char* folder = nullptr,
              const std::string& password = "secret") {
    return CallImap(LoopbackServer(peer.port()), "bob", password, command, folder);
}

std::vector<std::string> FolderEntries(const std::string& folder) { return platform::ListFolder(folder.c_str()); }

// No server stands behind "h": every row has to end in a check of its fields, with the error text
// naming the one that failed.
TEST(ImapRequest, FieldsAreCheckedInOrderBeforeAnythingIsSent) {
    // Several rows hold text that would change the dialogue if it were sent. A line break in the
    // name ends the LOGIN line and turns the rest into a command of its own, "{5}" at the end of a
    // line announces a literal, and a parenthesis among the flags would upset the list they are
    // sent in.
    struct Case {
        const char *server, *user, *password, *command, *folder;
        // False passes a null result array.
        bool array;
        const char* text;
    } cases[] = {
        {nullptr, "u", "p", "LIST", nullptr, true, "Invalid Server field"},
        {"h", "", "p", "LIST", nullptr, true, "Invalid NAME field"},
        {"h", "bob\r\nA1 DELETE INBOX", "p", "LIST", nullptr, true, "Invalid NAME field"},
        {"h", "u", "pw\n", "LIST", nullptr, true, "Invalid PASSWORD field"},
        {"h", "u", "p", "", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "LIST", nullptr, false, "Invalid RETARRAY field"},
        {"h", "u", "p", "QUIT", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "LIST x", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "STATUS", nullptr, true, "Invalid MAILBOX in COMMAND field"},
        {"h", "u", "p", "STATUS \"Sent", nullptr, true, "Invalid MAILBOX in COMMAND field"},
        {"h", "u", "p", "SAVE INBOX", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "SAVE INBOX 0", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "SAVE INBOX 1:", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "DELE INBOX 1 (FLAGS)", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "SEARCH INBOX ALL\r\nA9 DELETE INBOX", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "SEARCH INBOX SUBJECT {5}", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "SEARCH INBOX", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "MOVE INBOX 1", nullptr, true, "Invalid MAILBOX in COMMAND field"},
        {"h", "u", "p", "FLAG INBOX 1 \\Seen", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "FLAG INBOX 1 +\\Seen)", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "FLAG INBOX 1 +(\\Seen", nullptr, true, "Invalid COMMAND field"},
        {"h", "u", "p", "SAVE INBOX 1", "/missing", true, "Path is not Directory"},
        {"h:0", "u", "p", "LIST", nullptr, true, "Invalid port number"},
    };
    for (const Case& c : cases) {
        // Only the first element is 77, the rest are zero. It marks the place of the count, so a
        // refused request that wrote a count of 0 would show. The "x" in the error buffer likewise
        // has to be overwritten.
        intptr_t array[257] = {77};
        char error[PELKO_ERROR_SIZE] = "x";
        EXPECT_EQ(imap::RunRequest(c.server, c.user, c.password, c.command, c.folder, c.array ? array : nullptr,
                                   error),
                  0);
        EXPECT_STREQ(error, c.text) << (c.command ? c.command : "(null)");
        EXPECT_EQ(array[0], 77) << "the count is not touched";
    }
}

TEST(ImapLogin, QuotesWhatAQuotedStringCarriesAndSendsTheRestAsALiteral) {
    // The byte E4 lies outside 7-bit ASCII, so the password goes as a literal of 4 bytes once the
    // server has sent "+"; the space in the name is fine in quotes. This OK lists no capabilities,
    // which is why CAPABILITY takes A0002 and LIST moves to A0003. The folder name comes back as a
    // literal too, 9 bytes with a quote and a backslash that must stay as they are.
    ScriptedPeer peer({Send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), Expect("A0001 LOGIN \"b o\" {4}"),
                       Send("+ go on\r\n"), Expect("p\xe4ss"), Send("A0001 OK in\r\n"), Expect("A0002 CAPABILITY"),
                       Send("* CAPABILITY IMAP4rev1\r\nA0002 OK\r\n"), Expect("A0003 LIST \"\" \"*\""),
                       Send("* LIST (\\HasNoChildren) \"/\" {9}\r\nq\"uo\\ted!\r\nA0003 OK\r\n"),
                       Expect("A0004 LOGOUT"), Send("* BYE\r\nA0004 OK\r\n")},
                      4000);
    std::vector<std::string> trace;
    // A lambda without captures converts to a plain function pointer, so the vector travels
    // through the context argument. It must outlive the hook, which is therefore removed right
    // after the call.
    net::SetDialogueHook(
        [](void* context, int direction, const char* text, int length) {
            // The direction is itself a character, '<' for received and '>' for sent, and becomes
            // the first one of the stored line.
            static_cast<std::vector<std::string>*>(context)->push_back(std::string(1, static_cast<char>(direction)) +
                                                                       std::string(text, static_cast<size_t>(length)));
        },
        &trace);
    ImapCall call = CallImap(LoopbackServer(peer.port()), "b o", "p\xe4ss", "LIST");
    net::SetDialogueHook(nullptr, nullptr);
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(call.strings, std::vector<std::string>{"q\"uo\\ted!"}) << call.error;
    // The trace masks the password, sent as a literal after "+", and counts
    // the bytes of literals.
    ASSERT_GE(trace.size(), 6u);
    // The size "{4}" is masked along with the password, as it would give away the length.
    EXPECT_EQ(trace[1], ">A0001 LOGIN \"b o\" ****");
    EXPECT_EQ(trace[3], ">****");
    EXPECT_NE(std::find(trace.begin(), trace.end(), "<[9 bytes of literal]"), trace.end());
    for (const std::string& line : trace) EXPECT_EQ(line.find("p\xe4ss"), std::string::npos) << line;

    // Quote and backslash can stay in a quoted string with a backslash before them: a\b is sent as
    // "a\\b", in four characters between the quotes.
    ScriptedPeer quoted({Send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), Expect("A0001 LOGIN \"b\\\"\" \"a\\\\b\""),
                         Send("A0001 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"), ReadAll(1000)},
                        4000);
    ImapCall refused = CallImap(LoopbackServer(quoted.port()), "b\"", "a\\b", "LIST");
    quoted.Join();
    EXPECT_EQ(quoted.Failure(), "");
    // The bracketed code is left out of the error; only the readable text remains.
    EXPECT_EQ(refused.error, "IMAP error Authentication failed.");
}

// A trace hook: each line as its direction and text.
void CollectTrace(void* context, int direction, const char* text, int length) {
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(1, static_cast<char>(direction)) +
                                                               std::string(text, static_cast<size_t>(length)));
}

// With LITERAL+ the password's literal follows its size without waiting
// for a "+": the trace masks it all the same, and the size with it.
TEST(ImapLogin, ANonSynchronisingPasswordLiteralIsMaskedInTheTrace) {
    // The five bytes of the password follow at once, with no "+" in the script between the two
    // lines.
    ScriptedPeer peer({Send("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n"), Expect("A0001 LOGIN \"bob\" {5+}"),
                       Expect("p\xe4sst"), Send("A0001 OK [CAPABILITY IMAP4rev1] in\r\n"),
                       Expect("A0002 LIST \"\" \"*\""), Send("A0002 OK\r\n"), Expect("A0003 LOGOUT"),
                       Send("* BYE\r\nA0003 OK\r\n")},
                      4000);
    std::vector<std::string> trace;
    net::SetDialogueHook(&CollectTrace, &trace);
    ImapCall call = Call(peer, "LIST", nullptr, "p\xe4sst");
    net::SetDialogueHook(nullptr, nullptr);
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(call.error, "");
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[1], ">A0001 LOGIN \"bob\" ****");
    // Index 2 here, against 3 with a synchronising literal, since no "+" line comes in between.
    EXPECT_EQ(trace[2], ">****");
    for (const std::string& line : trace) EXPECT_EQ(line.find("p\xe4sst"), std::string::npos) << line;
}

TEST(ImapLogin, LoginDisabledIsRefusedBeforeTheNameIsSent) {
    // ReadAll gathers whatever the client still sends, so that the last check can prove that no
    // LOGIN went out.
    ScriptedPeer peer({Send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n"), ReadAll(1500)}, 4000);
    ImapCall call = Call(peer, "LIST");
    peer.Join();
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.error, "IMAP error LOGIN disabled by the server");
    EXPECT_EQ(peer.Received().find("LOGIN"), std::string::npos) << peer.Received();
}

TEST(ImapLogin, RefusedStartTlsAndBadGreetings) {
    {
        // A refused STARTTLS must end the call: going on would send the password in clear text.
        ScriptedPeer peer({Send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n"), Expect("A0001 STARTTLS"),
                           Send("A0001 BAD not now\r\n"), ReadAll(1000)},
                          4000);
        ImapCall call = CallImap(LoopbackServer(peer.port()) + ":starttls", "bob", "secret", "LIST");
        peer.Join();
        EXPECT_EQ(call.error, "STARTTLS refused: not now");
        EXPECT_EQ(peer.Received().find("LOGIN"), std::string::npos);
    }
    // A farewell, a tagged line and a line that is no response at all: none of them is a greeting
    // that allows a login.
    for (const char* greeting : {"* BYE too busy\r\n", "A1 OK tagged\r\n", "garbage\r\n"}) {
        ScriptedPeer peer({Send(greeting), ReadAll(1000)}, 4000);
        ImapCall call = Call(peer, "LIST");
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.error.substr(0, 11), "IMAP error ") << greeting;
    }
}

TEST(ImapHostile, EachCaseEndsWithAClearErrorAndNoFile) {
    const std::string big(4000, 'm');
    // The two size cases differ in when the fault can be seen. With RFC822.SIZE 10 first, the
    // announced 20 bytes are refused before they are read and the connection is dropped. With the
    // size last, the bytes have already been taken in, so the response is read to its end, LOGOUT
    // follows as A0005, and the file has to be removed afterwards.
    struct Case {
        const char* name;
        Script answer;  // after the UID FETCH
        // The full text is compared. It tells a stall, "message cut off", from a closed
        // connection, although both scripts stop after the same 4000 bytes.
        const char* error;
    } cases[] = {
        {"literal larger than the size announced before it",
         {Send("* 1 FETCH (UID 5 RFC822.SIZE 10 BODY[] {20}\r\n0123456789abcdefghij)\r\nA0004 OK\r\n"),
          ReadAll(1000)},
         "IMAP error literal larger than the message"},
        {"literal larger than the size announced after it",
         {Send("* 1 FETCH (UID 5 BODY[] {20}\r\n0123456789abcdefghij RFC822.SIZE 10)\r\nA0004 OK\r\n"),
          Expect("A0005 LOGOUT"), Send("A0005 OK\r\n")},
         "IMAP error literal larger than the message"},
        {"literal of a size no file holds",
         {Send("* 1 FETCH (UID 5 BODY[] {999999999999999999999}\r\n"), ReadAll(1000)},
         "IMAP error literal too large"},
        {"stall inside the literal",
         {Send("* 1 FETCH (UID 5 RFC822.SIZE 100000 BODY[] {100000}\r\n" + big), Pause(7000)},
         "IMAP error message cut off"},
        {"connection closed inside the literal",
         {Send("* 1 FETCH (UID 5 RFC822.SIZE 100000 BODY[] {100000}\r\n" + big), Close()},
         "IMAP error connection closed"},
        {"a tag never sent",
         {Send("B0004 OK\r\n* 1 FETCH (UID 5 BODY[] {3}\r\nabc)\r\nA0004 OK\r\n"), ReadAll(1000)},
         "IMAP error response to a command never sent"},
        {"endless untagged responses",
         {Repeat("* 1 FETCH (FLAGS ())\r\n* OK still here\r\n", 0, 20000)},
         "IMAP error too many responses"},
        {"a line without end", {Repeat(std::string(65536, 'x'), 0, 20000)}, "IMAP error response line too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case, so a file left by one cannot be blamed on the next.
        std::string folder = MakeTempFolder("imap-hostile");
        // The answers continue at tag A0004, the fetch that ends kOpenSearch. The limit of 20000
        // instead of the usual 4000 leaves room for the pause of 7000 in the stalled case.
        ScriptedPeer peer(kGreetLogin + kOpenSearch + c.answer, 20000);
        ImapCall call = Call(peer, "SAVE INBOX 5", folder.c_str());
        peer.Join();
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.error, c.error);
        // Empty means no partial file either. The entry after << is read only when the check
        // fails, and then the list has at least one.
        EXPECT_TRUE(FolderEntries(folder).empty()) << FolderEntries(folder)[0];
    }
}

TEST(ImapHostile, KeptLiteralsAreBounded) {
    // A literal in a LIST response is held in memory, unlike a message, which goes to a file. The
    // script announces 2000000 bytes and sends none, so the refusal has to come from the size
    // alone.
    ScriptedPeer peer(kGreetLogin + Script{Expect("A0002 LIST"), Send("* LIST () \"/\" {2000000}\r\n"),
                                           ReadAll(1000)},
                      4000);
    ImapCall call = Call(peer, "LIST");
    peer.Join();
    EXPECT_EQ(call.error, "IMAP error literal too large");
}

TEST(ImapSave, MessageStreamsToAFileAndTheRestOfTheResponseFollows) {
    // 300016 bytes in all, far more than the 64 KiB the reader's buffer works with, so the message
    // cannot pass through in one piece.
    std::string message = "Subject: x\r\n\r\n" + std::string(300000, 'b') + "\r\n";
    std::string folder = MakeTempFolder("imap-stream");
    // The message arrives in two parts with a pause between them, and FLAGS follows right after
    // its last byte. The reader has to switch from the file back to parsing at exactly that point;
    // one byte off would spoil either the file or the rest of the response.
    ScriptedPeer peer(kGreetLogin + kOpenSearch +
                          Script{Send("* 1 FETCH (UID 5 RFC822.SIZE " + std::to_string(message.size()) + " BODY[] {" +
                                      std::to_string(message.size()) + "}\r\n"),
                                 Send(message.substr(0, 1000)), Pause(50), Send(message.substr(1000)),
                                 Send(" FLAGS (\\Seen))\r\nA0004 OK done\r\n"), Expect("A0005 LOGOUT"),
                                 Send("* BYE\r\nA0005 OK\r\n")},
                      4000);
    ImapCall call = Call(peer, "SAVE INBOX 5", folder.c_str());
    peer.Join();
    EXPECT_EQ(peer.Failure(), "");
    ASSERT_EQ(call.result, 1) << call.error;
    EXPECT_EQ(ReadFileBytes(call.strings[0]), message);
    // Exactly one entry: no temporary file stays beside the message.
    EXPECT_EQ(FolderEntries(folder).size(), 1u);
}

// A result other than 0 stops the transfer. The calling convention has to match what the library
// expects, because the address is passed as a number and the compiler cannot check it.
int PELKO_STDCALL CancelAtOnce(int32_t, int32_t) { return 1; }

TEST(ImapSave, ACancelledMessageLeavesNoFile) {
    std::string folder = MakeTempFolder("imap-cancel");
    // The script offers the message complete and correct, so only the callback can be the reason
    // for the failure.
    ScriptedPeer peer(kGreetLogin + kOpenSearch +
                          Script{Send("* 1 FETCH (UID 5 RFC822.SIZE 50000 BODY[] {50000}\r\n" + std::string(50000, 'c') +
                                      ")\r\nA0004 OK\r\n"),
                                 ReadAll(1000)},
                      4000);
    // The place after the tab, which elsewhere names a mechanism, also takes the address of a
    // callback as a decimal number.
    std::string user = "bob\t" + std::to_string(reinterpret_cast<uintptr_t>(&CancelAtOnce));
    ImapCall call = CallImap(LoopbackServer(peer.port()), user, "secret", "SAVE INBOX 5", folder.c_str());
    peer.Join();
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.error, "canceled");
    EXPECT_TRUE(FolderEntries(folder).empty());
}

TEST(ImapNames, Utf8AcceptSendsNamesAsUtf8AndModifiedUtf7Otherwise) {
    const std::string sjisName = "\x8e\xf3\x90\x4d";  // 受信 in CP932
    // The capabilities in the login's OK decide: with UTF8=ACCEPT listed there, ENABLE goes out
    // before the first mailbox name and the name is then sent as UTF-8.
    ScriptedPeer utf8(Script{Send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), Expect("A0001 LOGIN "),
                             Send("A0001 OK [CAPABILITY IMAP4rev1 ENABLE UTF8=ACCEPT] in\r\n"),
                             Expect("A0002 ENABLE UTF8=ACCEPT"), Send("* ENABLED UTF8=ACCEPT\r\nA0002 OK\r\n"),
                             Expect("A0003 STATUS \"\xe5\x8f\x97\xe4\xbf\xa1\" (MESSAGES"),
                             Send("* STATUS \"\xe5\x8f\x97\xe4\xbf\xa1\" (MESSAGES 2)\r\nA0003 OK\r\n"),
                             Expect("A0004 LOGOUT"), Send("A0004 OK\r\n")},
                      4000);
    ImapCall call = Call(utf8, "STATUS " + sjisName);
    utf8.Join();
    EXPECT_EQ(utf8.Failure(), "");
    // The server answers with MESSAGES only; each count it leaves out is reported as -1.
    EXPECT_EQ(call.strings, std::vector<std::string>{"MESSAGES 2 UNSEEN -1 UIDNEXT -1 UIDVALIDITY -1"});

    // kGreetLogin offers no UTF8=ACCEPT, so no ENABLE is sent, STATUS is already A0002, and the
    // same name goes out in modified UTF-7.
    ScriptedPeer utf7(kGreetLogin + Script{Expect("A0002 STATUS \"&U9dP4Q-\" (MESSAGES"),
                                           Send("A0002 NO [NONEXISTENT] Mailbox doesn't exist\r\n"),
                                           Expect("A0003 LOGOUT"), Send("A0003 OK\r\n")},
                      4000);
    call = Call(utf7, "STATUS " + sjisName);
    utf7.Join();
    EXPECT_EQ(utf7.Failure(), "");
    EXPECT_EQ(call.error, "IMAP error Mailbox doesn't exist");
}

// A reply read line by line while more than 64 KiB of it stay consumed in
// the reader's buffer: when the buffer drops them to take the next block,
// the line that waits for its end is still found whole (it was searched
// for past its end and ran into the time-out).
TEST(ImapReader, ALineCompletedAfterTheBufferDropsWhatWasReadIsFound) {
    RegisterEventWindowClass();
    std::string lines;
    int count = 0;
    // Stops at the first length of 70000 or more, beyond 64 KiB (65536). Each line carries its own
    // number, so a lost or repeated line shows at once; the last one is count - 1.
    for (; lines.size() < 70000; ++count) lines += "* " + std::to_string(count) + " EXISTS\r\n";
    // The start of the last line is sent together with the full ones and its end 300 ms later. The
    // reader thus holds an unfinished line behind a large consumed part when it needs more data.
    ScriptedPeer peer({Send(lines + "* partial"), Pause(300), Send(" line\r\n"), Pause(500), Close()});
    PSocket socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", peer.port(), 5), 0);
    imap::ResponseReader reader(socket);
    // A point in time, not a duration: all the reads below share these 5 seconds.
    const uint64_t end = platform::MonotonicMs() + 5000;
    std::string line;
    // Every full line has to be consumed first, so that more than 64 KiB lie used up in front of
    // the partial one.
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(reader.ReadLine(line, 1000, end), imap::ReadStatus::Ok) << i;
        ASSERT_EQ(line, "* " + std::to_string(i) + " EXISTS");
    }
    ASSERT_EQ(reader.ReadLine(line, 1000, end), imap::ReadStatus::Ok);
    // Both halves are joined without loss, though they arrived on either side of the buffer's
    // clean-up.
    EXPECT_EQ(line, "* partial line");
    socket.Close();
    peer.Join();
}

}  // namespace
}  // namespace pelko::test
