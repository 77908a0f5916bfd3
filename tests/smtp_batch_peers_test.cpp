// PSendMail2 and pelko batch against the real loopback Postfix: which mails
// shared a connection is read from the server's own log, what was delivered
// with Python's email package.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pelko.h"
#include "support/peers.h"

namespace {

using pelko::test::MakeTempFolder;
using pelko::test::Peer;
using pelko::test::ReadFileBytes;
using pelko::test::RunCommand;
using pelko::test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

std::string Server() { return "batch.test/127.0.0.1:" + Peer("SMTP_PORT") + ":5"; }

// Mails are looked up by address, so an address used twice could find the mail of an earlier test
// or run. Process id and clock separate the runs, and the counter separates calls that fall into
// one clock tick. Subjects are made the same way.
std::string Unique(const std::string& tag) {
    static int counter = 0;
    auto now = Clock::now().time_since_epoch().count();
    return tag + "-" + std::to_string(getpid()) + "-" + std::to_string(now % 100000000) + "-" +
           std::to_string(counter++) + "@smtp.test";
}

// PSendMail2 as callers see it: the exported entry of the built engine.
using SendMail2Entry = int (*)(const char*, BatchSendRecord*);
SendMail2Entry SendMail2() {
    // Loaded once and kept: the handle is not closed, because the entry must stay valid for later
    // tests. Null stands for a missing library as well as a missing symbol, and Send turns it into
    // a test failure.
    static SendMail2Entry entry = [] {
        void* engine = dlopen(PELKO_BINARY_DIR "/libpelko.so", RTLD_NOW | RTLD_LOCAL);
        return engine ? reinterpret_cast<SendMail2Entry>(dlsym(engine, "PSendMail2")) : nullptr;
    }();
    return entry;
}

// What the delivered mail for `address` holds, as smtp_delivered.py shows
// it: one "key: value" line each.
std::map<std::string, std::string> DeliveredTo(const std::string& address) {
    std::string tool = std::string(PELKO_SOURCE_DIR) + "/tests/tools/smtp_delivered.py", path, out;
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. With no path the
    // caller gets an empty map, and its comparisons then fail.
    EXPECT_EQ(RunCommand("python3 " + tool + " find " + Peer("SMTP_MAILDIR") + " '" + address + "' 1 10", &path), 0)
        << "no delivery for " << address;
    if (!path.empty()) path.pop_back();
    std::map<std::string, std::string> fields;
    if (path.empty()) return fields;
    RunCommand("python3 " + tool + " show '" + path + "'", &out);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        size_t colon = line.find(": ");
        if (colon != std::string::npos) fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    return fields;
}

// The server session a delivered mail came in: Postfix logs every session's
// "connect from" and then, under the same process id, each mail's queue id;
// the session is the position of that connect line in the log.
long SessionOf(const std::map<std::string, std::string>& mail) {
    auto received = mail.find("received");
    if (received == mail.end()) return -1;
    const std::string& text = received->second;
    size_t id = text.find(" id ");
    if (id == std::string::npos) return -1;
    // The queue id ends at the first blank or semicolon: from " id 4Xy7;" this takes 4Xy7. The 4
    // is the length of " id ".
    std::string queueId = text.substr(id + 4, text.find_first_of(" ;", id + 4) - id - 4);
    std::string log = ReadFileBytes(Peer("PEERS_DIR") + "/log/postfix.log");
    size_t client = log.find(": " + queueId + ": client=");
    if (client == std::string::npos) return -1;
    // On the first line of the log rfind gives npos, and npos plus 1 wraps to 0, the start of the
    // file.
    size_t lineStart = log.rfind('\n', client) + 1;
    size_t open = log.find("postfix/smtpd[", lineStart);
    // The closing bracket is kept, as in postfix/smtpd[12], so that process 12 is not mistaken for
    // 123.
    std::string process = log.substr(open, log.find(']', open) - open + 1);
    // Searching backwards from the client line finds the latest connect of that process, which
    // matters because one process can serve several connections in turn. Mails of one connection
    // get the same position.
    size_t connect = log.rfind(process + ": connect from", client);
    return connect == std::string::npos ? -1 : static_cast<long>(connect);
}

// A record and what the callback needs.
struct Batch;
Batch* gBatch = nullptr;  // the one in hand, for the callback
// The record holds bare pointers into the strings of this object, so it must stay where it is, and
// those strings must not be reassigned between the constructor and the end of Send. Fields a test
// leaves alone are zero from record{}.
struct Batch {
    BatchSendRecord record{};
    std::string from = "Batch Sender <batch-sender@example.org>", subject, body = "Hello from the batch\r\n";
    std::string control;
    char error[128] = "";
    std::map<std::string, std::string> names;  // line -> address, for the callback
    std::string to;
    std::string stopAt;
    std::vector<int32_t> results;

    Batch(const std::string& lines, const std::string& tag) : subject(Unique(tag)) {
        control = MakeTempFolder(tag) + "/control.txt";
        WriteFileBytes(control, lines);
        record.from = &from[0];
        record.subject = &subject[0];
        record.body = &body[0];
        record.errorText = error;
        record.controlFile = &control[0];
    }
    int Send() {
        if (SendMail2() == nullptr) {
            ADD_FAILURE() << "libpelko.so or its PSendMail2 not found: " << dlerror();
            return -1;
        }
        // The callback receives nothing but the record, so the run it belongs to has to be set
        // before the engine is entered.
        gBatch = this;
        return SendMail2()(Server().c_str(), &record);
    }
};

// Phase 0: the to field becomes "line <address>", or the run stops at
// `stopAt`; phase 1: the result is noted.
int FillIn(BatchSendRecord* record) {
    Batch& run = *gBatch;
    std::string line = record->currentLine;
    if (record->phase == 1) {
        run.results.push_back(record->result);
        return 0;
    }
    if (line == run.stopAt) return 1;
    // The text lives in the batch, not in a local string, because the engine reads record->to
    // after this function has returned.
    run.to = line + " <" + run.names[line] + ">";
    record->to = &run.to[0];
    return 0;
}

TEST(BatchPeers, FiveLinesInGroupsOfTwoGoOverThreeConnectionsWithTwoPauses) {
    std::vector<std::string> addresses;
    std::string lines;
    for (int i = 1; i <= 5; ++i) {
        addresses.push_back(Unique("batch-group"));
        lines += "Reader " + std::to_string(i) + " <" + addresses.back() + ">\r\n";
    }
    Batch run(lines, "batch-group");
    run.record.groupSize = 2;
    run.record.pause = 2000;
    auto started = Clock::now();
    EXPECT_EQ(run.Send(), 5) << run.error;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    EXPECT_EQ(run.record.result, 5);
    EXPECT_EQ(run.record.currentLine, nullptr);
    // Pauses after the first two groups, none after the last (which would
    // make six seconds): nearly two seconds are left for the five mails.
    EXPECT_GE(took, 4000);
    EXPECT_LT(took, 5800);

    std::vector<long> sessions;
    for (int i = 0; i < 5; ++i) {
        std::map<std::string, std::string> mail = DeliveredTo(addresses[i]);
        EXPECT_EQ(mail["to"], "Reader " + std::to_string(i + 1) + "|" + addresses[i]);
        EXPECT_EQ(mail["from"], "Batch Sender|batch-sender@example.org");
        EXPECT_EQ(mail["subject"], run.subject);
        EXPECT_EQ(mail["Return-Path"], "<batch-sender@example.org>");
        EXPECT_EQ(mail["text"].rfind("\"Hello from the batch\\n", 0), 0u) << mail["text"];
        sessions.push_back(SessionOf(mail));
        EXPECT_GE(sessions.back(), 0) << "no session in the server log for " << addresses[i];
    }
    EXPECT_EQ(sessions[0], sessions[1]);
    EXPECT_EQ(sessions[2], sessions[3]);
    EXPECT_EQ(std::set<long>(sessions.begin(), sessions.end()).size(), 3u);
}

// The lines are bare names, and FillIn turns alpha into "alpha <address>". Its nonzero return for
// delta in phase 0 ends the run before that mail: 3 are sent, and results has three entries
// because phase 1 is not called for delta. A group size of 0 means no limit; the engine writes
// INT32_MAX back into the record, and one connection carries the three mails.
TEST(BatchPeers, CallbackFillsInTheRecipientAndStopsAtAChosenLine) {
    Batch run("alpha\nbeta\ngamma\ndelta\nepsilon\n", "batch-callback");
    for (const char* name : {"alpha", "beta", "gamma", "delta", "epsilon"}) run.names[name] = Unique(name);
    run.stopAt = "delta";
    run.record.callback = FillIn;
    run.record.groupSize = 0;
    EXPECT_EQ(run.Send(), 3) << run.error;
    EXPECT_EQ(run.record.result, 3);
    EXPECT_EQ(run.record.groupSize, INT32_MAX);
    EXPECT_EQ(run.results, (std::vector<int32_t>{1, 1, 1}));
    std::vector<long> sessions;
    for (const char* name : {"alpha", "beta", "gamma"}) {
        std::map<std::string, std::string> mail = DeliveredTo(run.names[name]);
        EXPECT_EQ(mail["to"], std::string(name) + "|" + run.names[name]);
        sessions.push_back(SessionOf(mail));
    }
    EXPECT_EQ(std::set<long>(sessions.begin(), sessions.end()).size(), 1u);  // one connection for all
}

TEST(BatchPeers, LinesRefusedBeforeSendingKeepTheConnection) {
    // Good lines between an empty line, an over-long one and an invalid
    // address: the refused lines send nothing, so all good mails share one
    // session, which the server's log shows carrying exactly them.
    std::vector<std::string> addresses;
    for (int i = 0; i < 3; ++i) addresses.push_back(Unique("batch-kept"));
    std::string lines = "<" + addresses[0] + ">\n\n<" + addresses[1] + ">\n" + std::string(600, 'x') +
                        "\n@shown-only@example.org\n<" + addresses[2] + ">\n";
    Batch run(lines, "batch-kept");
    EXPECT_EQ(run.Send(), 3) << run.error;
    EXPECT_STREQ(run.error, "TO field invalid");  // the last failure's text
    std::set<long> sessions;
    for (const std::string& address : addresses) {
        std::map<std::string, std::string> mail = DeliveredTo(address);
        EXPECT_EQ(mail["subject"], run.subject);
        sessions.insert(SessionOf(mail));
        // Delivered once: no second copy comes.
        std::string tool = std::string(PELKO_SOURCE_DIR) + "/tests/tools/smtp_delivered.py", paths;
        RunCommand("python3 " + tool + " find " + Peer("SMTP_MAILDIR") + " '" + address + "' 2 1", &paths);
        EXPECT_EQ(std::count(paths.begin(), paths.end(), '\n'), 1) << paths;
    }
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_GE(*sessions.begin(), 0) << "no session in the server log";
    // That session's end in the log counts its commands: three mails.
    std::string log = ReadFileBytes(Peer("PEERS_DIR") + "/log/postfix.log");
    size_t connect = static_cast<size_t>(*sessions.begin());
    std::string process = log.substr(connect, log.find(':', connect) - connect);
    size_t end = log.find(process + ": disconnect from", connect);
    ASSERT_NE(end, std::string::npos);
    std::string summary = log.substr(end, log.find('\n', end) - end);
    EXPECT_NE(summary.find(" mail=3 rcpt=3 data=3 "), std::string::npos) << summary;
}

TEST(BatchPeers, ToolSendsEveryLineAndReportsTheFailures) {
    std::string dir = MakeTempFolder("batch-tool");
    std::string first = Unique("batch-tool"), second = Unique("batch-tool");
    std::string longLine(600, 'x');
    WriteFileBytes(dir + "/list.txt", "山田 <" + first + ">\n\n" + longLine + "\n<" + second + ">\n");
    std::string tool = std::string(PELKO_BINARY_DIR) + "/pelko batch --server '" + Server() + "' --from me@example.org";
    std::string out;
    int status = RunCommand(tool + " --list " + dir + "/list.txt --subject '会議' --group 3 --report " + dir +
                                "/report.txt 2>&1",
                            &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("2 of 4 mails sent, 2 failed"), std::string::npos) << out;
    EXPECT_EQ(ReadFileBytes(dir + "/report.txt"),
              "sent\t\t山田 <" + first + ">\nfailed\tBAD Server or TO field\t\nfailed\tcontrol file line too long\t" +
                  longLine.substr(0, 511) + "\nsent\t\t<" + second + ">\n");
    std::map<std::string, std::string> mail = DeliveredTo(first);
    EXPECT_EQ(mail["to"], "山田|" + first);  // the tool's UTF-8 words leave the blank outside
    EXPECT_EQ(mail["subject"], "会議");
    EXPECT_EQ(DeliveredTo(second)["to"], "|" + second);

    // A template around the line; every mail sent gives status 0.
    std::string name = Unique("batch-template");
    name.resize(name.find('@'));
    WriteFileBytes(dir + "/names.txt", name + "\n");
    status = RunCommand(tool + " --list " + dir + "/names.txt --to '{} <{}@smtp.test>' 2>&1", &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("1 of 1 mails sent, 0 failed"), std::string::npos) << out;
    EXPECT_EQ(DeliveredTo(name + "@smtp.test")["to"], name + "|" + name + "@smtp.test");
}

}  // namespace
