// Many threads of one process using the engine at once, against the real
// loopback servers: 32 threads sending 25 mails each through PSendMail to
// Postfix with one shared send log, 8 threads fetching from Dovecot
// mailboxes of their own through PPOP3, and 16 threads decoding mail through
// PMIME, all at the same time.  Every mail must be delivered once, every
// send-log line must be whole, and every thread must get exactly what a
// lone caller gets.  The ThreadSanitizer build runs this program too.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pelko.h"
#include "pop3_peer_mailbox.h"
#include "support/event_window_class.h"
#include "support/peers.h"

namespace {

using namespace pelko::test;

// Three worker types, Sending, Fetching and Decoding, each hold the input of one kind of load and
// a vector of result slots. The test sizes these vectors and takes the reference decoding before
// it starts a thread; each thread then writes only the slots computed from its own index, so the
// slots need no lock. After all joins the main thread reads the slots, counts the files in the
// server's mail folder and parses the shared send log. Thread and mail numbers built into
// addresses and subjects tie each delivery and log line back to the call that caused it.
constexpr int kSenders = 32, kMailsEach = 25;
constexpr int kFetchers = 8, kMessagesEach = 12, kFetchRounds = 3;
constexpr int kDecoders = 16, kDecodesEach = 40;

std::string Tag() { return "thr" + std::to_string(getpid()); }
std::string Address(int thread, int mail) {
    return Tag() + "-" + std::to_string(thread) + "-" + std::to_string(mail) + "@smtp.test";
}

// The result strings of one call, released.
std::vector<std::string> Take(intptr_t* array) {
    std::vector<std::string> strings;
    // Slot 0 holds the count and the strings start at slot 1. The cap of 256 matches the callers'
    // arrays of 257 slots, so a wrong count cannot lead the loop past their end.
    for (intptr_t i = 1; i <= array[0] && i <= 256; ++i) {
        const char* s = reinterpret_cast<const char*>(array[i]);
        strings.push_back(s ? s : "<null>");
    }
    // The strings must be copied before this call releases them; afterwards the caller may hand
    // the same array to its next engine call.
    PFreeArray(array);
    return strings;
}

// Counts, per X-Original-To address of this run, the files the server
// delivered, waiting until `expected` of them are there or 30 s pass.
std::map<std::string, int> DeliveredOfThisRun(size_t expected) {
    const std::string folder = Peer("SMTP_MAILDIR") + "/new";
    // The dash after the tag ends the process id, so a search for "thr12-" does not match mail of
    // a run tagged "thr123-".
    const std::string field = "X-Original-To: " + Tag() + "-";
    std::map<std::string, int> counts;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // Each pass reads the whole folder again, so counts kept from the pass before would make
        // every mail look delivered twice.
        counts.clear();
        size_t total = 0;
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] == '.') continue;
                std::string head = ReadFileBytes(folder + "/" + entry->d_name).substr(0, 4096);
                size_t at = head.find(field);
                if (at == std::string::npos) continue;
                size_t end = head.find('\n', at);
                // 15 is the length of "X-Original-To: ", which leaves just the address, up to the
                // line end, as the key.
                ++counts[head.substr(at + 15, end - at - 15)];
                ++total;
            }
            closedir(dir);
        }
        // Running out of time is not reported here: the counts so far are returned, and the
        // caller's comparison shows which addresses are absent.
        if (total >= expected || std::chrono::steady_clock::now() > deadline) return counts;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The load on PSendMail: all threads share one object, and log is only read while they run.
struct Sending {
    std::string log;
    std::vector<std::string> errors;  // one per mail, empty when it went out
    void Run(int thread) {
        std::string server = "pelko.test/127.0.0.1:" + Peer("SMTP_PORT") + ":10";
        for (int m = 0; m < kMailsEach; ++m) {
            // The part after the tab names the send log, and every call passes the same path, so
            // all the sender threads write to one file at once.
            std::string to = Address(thread, m) + "\t>#log " + log;
            std::string subject = "load " + std::to_string(thread) + "-" + std::to_string(m);
            char error[128] = "";
            // Mails are numbered through all threads: thread 2, mail 3 uses slot 2 * 25 + 3 = 53.
            // The fallback text "failed" keeps the slot non-empty when a call fails without a
            // message, since an empty slot counts as success.
            if (PSendMail(server.c_str(), to.c_str(), "s@example.org", subject.c_str(), "body\r\n", nullptr,
                          error) != 1)
                errors[static_cast<size_t>(thread * kMailsEach + m)] = error[0] ? error : "failed";
        }
    }
};

// The load on PPOP3: each thread fills a mailbox named after its index, then saves and lists it
// for several rounds, so mail from another thread's session would show up as a difference.
struct Fetching {
    std::vector<std::string> failures;  // per thread, empty when all was right
    void Run(int thread) {
        std::string& failure = failures[static_cast<size_t>(thread)];
        PeerMailbox box("thr" + std::to_string(thread));
        std::vector<std::string> messages;
        // Thread 3 uses message numbers 300 to 311, so no two threads share a number as long as
        // kMessagesEach stays at 100 or below. The size argument grows from 300 to 8000 to mix
        // short and longer transfers.
        for (int i = 0; i < kMessagesEach; ++i)
            messages.push_back(NumberedMessage(thread * 100 + i, 300 + static_cast<size_t>(i) * 700));
        box.Put(messages);
        std::string server = box.Server();
        for (int round = 0; round < kFetchRounds && failure.empty(); ++round) {
            std::string folder = MakeTempFolder("threads-fetch-" + std::to_string(thread));
            // Zeroed so that Take finds a count of 0 if the call returns without filling the
            // array.
            intptr_t array[257] = {};
            char error[PELKO_ERROR_SIZE] = "";
            int n = PPOP3(server.c_str(), box.user().c_str(), box.password().c_str(), "SAVEALL",
                          folder.c_str(), array, error);
            std::vector<std::string> paths = Take(array);
            // Both counts must be right before the loop below, which uses the index of a path to
            // look up the message it should equal.
            if (n != kMessagesEach || paths.size() != messages.size()) {
                failure = "SAVEALL gave " + std::to_string(n) + ": " + error;
                break;
            }
            for (size_t i = 0; i < paths.size(); ++i)
                if (ReadFileBytes(paths[i]) != SavedForm(messages[i])) failure = "message " + std::to_string(i) + " differs";
            n = PPOP3(server.c_str(), box.user().c_str(), box.password().c_str(), "LIST", nullptr, array, error);
            std::vector<std::string> summaries = Take(array);
            // The first summary is looked at only when the count is right. The tab after the
            // number makes the whole number match, so "Message 100" cannot pass for "Message
            // 1001".
            if (n != kMessagesEach ||
                summaries[0].rfind("Subject: Message " + std::to_string(thread * 100) + "\t", 0) != 0)
                failure = "LIST gave " + std::to_string(n) + ": " + error;
        }
    }
};

// The load on PMIME: all threads decode the same mail, each into its own folder, and compare with
// the one reference taken while no other thread ran.
struct Decoding {
    std::string mail;
    std::vector<std::string> reference;  // with "@DIR@" for the output folder
    std::vector<std::string> failures;
    static std::vector<std::string> Decode(const std::string& mail, const std::string& dir) {
        intptr_t array[257] = {};
        char error[128] = "";
        PMIME("GET", mail.c_str(), dir.c_str(), array, error);
        std::vector<std::string> strings = Take(array);
        // Output paths contain the folder, which differs per thread; replacing it with a fixed
        // mark makes the results comparable.
        for (std::string& s : strings)
            for (size_t at; (at = s.find(dir)) != std::string::npos;) s.replace(at, dir.size(), "@DIR@");
        // The error text goes in as the last string, so a comparison of the vectors covers it too.
        strings.push_back(error);
        return strings;
    }
    void Run(int thread) {
        std::string dir = MakeTempFolder("threads-decode-" + std::to_string(thread));
        for (int i = 0; i < kDecodesEach; ++i) {
            if (Decode(mail, dir) != reference) {
                failures[static_cast<size_t>(thread)] = "decode " + std::to_string(i) + " differs";
                return;
            }
        }
    }
};

TEST(EngineThreads, SendFetchAndDecodeAtOnce) {
    RegisterEventWindowClass();  // as loading the engine does
    Sending sending;
    sending.log = MakeTempFolder("threads-log") + "/send.log";
    sending.errors.resize(kSenders * kMailsEach);
    Fetching fetching;
    fetching.failures.resize(kFetchers);
    Decoding decoding;
    decoding.mail = std::string(PELKO_SOURCE_DIR) + "/tests/fixtures/mime/jis_parts.eml";
    decoding.reference = Decoding::Decode(decoding.mail, MakeTempFolder("threads-decode-ref"));
    // Guards against a reference that is nearly empty, which failing decodes could match; the
    // error text alone already accounts for one string.
    ASSERT_GT(decoding.reference.size(), 4u);
    decoding.failures.resize(kDecoders);

    auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // The index is captured by value because the loop variable changes while the threads start;
    // the shared object is captured by reference and outlives them, as all are joined below.
    for (int t = 0; t < kSenders; ++t) threads.emplace_back([&sending, t] { sending.Run(t); });
    for (int t = 0; t < kFetchers; ++t) threads.emplace_back([&fetching, t] { fetching.Run(t); });
    for (int t = 0; t < kDecoders; ++t) threads.emplace_back([&decoding, t] { decoding.Run(t); });
    for (std::thread& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("seconds", std::to_string(seconds));

    for (int t = 0; t < kFetchers; ++t) EXPECT_EQ(fetching.failures[static_cast<size_t>(t)], "") << "fetcher " << t;
    for (int t = 0; t < kDecoders; ++t) EXPECT_EQ(decoding.failures[static_cast<size_t>(t)], "") << "decoder " << t;
    int failedSends = 0;
    // The counter goes up for every failed mail, but only the first five are printed, so the total
    // checked below stays complete.
    for (const std::string& e : sending.errors)
        if (!e.empty() && failedSends++ < 5) ADD_FAILURE() << "send failed: " << e;
    EXPECT_EQ(failedSends, 0);

    // Every mail delivered exactly once.
    std::map<std::string, int> delivered = DeliveredOfThisRun(kSenders * kMailsEach);
    EXPECT_EQ(delivered.size(), static_cast<size_t>(kSenders * kMailsEach));
    for (int t = 0; t < kSenders; ++t)
        for (int m = 0; m < kMailsEach; ++m) {
            auto it = delivered.find(Address(t, m));
            EXPECT_TRUE(it != delivered.end() && it->second == 1) << Address(t, m);
        }

    // One begin and one end line per mail, each whole, from 32 threads.
    std::string text = ReadFileBytes(sending.log);
    // The back references \2 and \3 require the recipient to carry the same thread and mail
    // numbers as the subject, so a line mixed from two mails counts as torn even if each half
    // looks right.
    std::regex line("[0-9]{6,} [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}  "
                    "(begin|end  ) pelko\\.test/127\\.0\\.0\\.1:[0-9]+:10 load ([0-9]+)-([0-9]+) s@example\\.org"
                    "( thr[0-9]+-\\2-\\3@smtp\\.test)?");
    std::map<std::string, int> begins, ends;
    size_t lines = 0, torn = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        // Text after the last line end still counts as a line, so a cut-off end of the log is
        // noticed.
        if (end == std::string::npos) end = text.size();
        std::string one = text.substr(at, end - at);
        std::smatch m;
        ++lines;
        if (!std::regex_match(one, m, line)) {
            if (torn++ < 3) ADD_FAILURE() << "torn line: " << one;
        } else {
            ++(m[1] == "begin" ? begins : ends)[m[2].str() + "-" + m[3].str()];
        }
        at = end + 2;
    }
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(lines, static_cast<size_t>(2 * kSenders * kMailsEach));
    // With 1600 lines and none torn, 800 different begin keys and 800 different end keys leave no
    // room for a repeated or lost line.
    EXPECT_EQ(begins.size(), static_cast<size_t>(kSenders * kMailsEach));
    EXPECT_EQ(ends.size(), static_cast<size_t>(kSenders * kMailsEach));
}

}  // namespace
