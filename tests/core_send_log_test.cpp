#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/send_log.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "support/peers.h"
#include "support/time_zone.h"

namespace {

using namespace pelko;
using pelko::test::MakeTempFolder;
using pelko::test::ReadFileBytes;
using pelko::test::WriteFileBytes;

// Each test gets its own temporary folder, so the lock file of the named
// mutex is private to it, and a fixed time zone.
class SendLog : public testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempFolder("sendlog");
        setenv("TMPDIR", (dir_ + "/").c_str(), 1);
    }
    void TearDown() override { unsetenv("TMPDIR"); }
    std::string dir_;
    pelko::test::ScopedTimeZone zone_{"JST-9"};
};

std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(at));  // an unterminated tail is a fault
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Splits a log line into its thread id, its "YYYY/MM/DD HH:MM:SS.mmm" time
// and its text; false when the prefix does not have that exact shape.
bool ParseLine(const std::string& line, long* thread, std::string* time, std::string* text) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos || blank < 6) return false;
    for (size_t i = 0; i < blank; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    const std::string shape = "dddd/dd/dd dd:dd:dd.ddd  ";
    if (line.size() < blank + 1 + shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        char c = line[blank + 1 + i];
        bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == shape[i];
        if (!ok) return false;
    }
    *thread = std::stol(line.substr(0, blank));
    *time = line.substr(blank + 1, 23);
    *text = line.substr(blank + 1 + shape.size());
    return true;
}

TEST(SendLogLine, Format) {
    platform::LocalTime t{};
    t.year = 2007;
    t.month = 3;
    t.day = 3;
    t.hour = 9;
    t.minute = 5;
    t.second = 7;
    t.millisecond = 42;
    char out[kSendLogLineSize];
    struct {
        long thread;
        const char* text;
        const char* line;
    } cases[] = {
        {1234, "end   s x a", "001234 2007/03/03 09:05:07.042  end   s x a"},
        {12345678, "begin", "12345678 2007/03/03 09:05:07.042  begin"},
        {0, nullptr, "000000 2007/03/03 09:05:07.042  "},
    };
    for (const auto& c : cases) {
        size_t n = FormatSendLogLine(out, sizeof out, c.thread, t, c.text);
        EXPECT_STREQ(out, c.line);
        EXPECT_EQ(n, std::strlen(c.line));
    }
    // A long entry is cut at the 4096-byte buffer.
    std::string big(5000, 'x');
    EXPECT_EQ(FormatSendLogLine(out, sizeof out, 1, t, big.c_str()), kSendLogLineSize - 1);
    EXPECT_EQ(std::string(out, 33), "000001 2007/03/03 09:05:07.042  x");
    char small[10];
    EXPECT_EQ(FormatSendLogLine(small, sizeof small, 1234, t, "x"), 9u);
    EXPECT_STREQ(small, "001234 20");
}

TEST_F(SendLog, WritesThreadIdAndLocalTime) {
    std::string path = dir_ + "/send.log";
    char name[512];
    std::snprintf(name, sizeof name, "%s", path.c_str());
    // The system clock, as the engine reads it.  A clock read twice may
    // still differ by a tick (time() reads a coarser one on Linux, the
    // Windows local time lags the precise clock), so the stamp may fall a
    // second either side.
    time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    WriteSendLog(name, "begin s");
    time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::vector<std::string> lines = SplitLines(ReadFileBytes(path));
    ASSERT_EQ(lines.size(), 1u);
    long thread = 0;
    std::string stamp, text;
    ASSERT_TRUE(ParseLine(lines[0], &thread, &stamp, &text)) << lines[0];
    EXPECT_EQ(text, "begin s");
    EXPECT_EQ(thread, platform::ThreadId());
    // The time stamp is Tokyo time: UTC + 9 hours, at a second of the call.
    bool matched = false;
    for (time_t s = before - 1; s <= after + 1; ++s) {
        time_t shifted = s + 9 * 3600;
        struct tm u;
        gmtime_r(&shifted, &u);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%d/%02d/%02d %02d:%02d:%02d", u.tm_year + 1900,
                      u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec);
        if (stamp.compare(0, 19, expected) == 0) matched = true;
    }
    EXPECT_TRUE(matched) << lines[0];
}

TEST_F(SendLog, LeadingMarkStartsNewLog) {
    std::string path = dir_ + "/l.txt";
    WriteFileBytes(path, "old entry\r\n");
    char name[512];
    std::snprintf(name, sizeof name, ">%s", path.c_str());
    WriteSendLog(name, "first");
    EXPECT_EQ(std::string(name), path);  // the mark is removed in place
    WriteSendLog(name, "second");
    std::vector<std::string> lines = SplitLines(ReadFileBytes(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("  first"), std::string::npos);
    EXPECT_NE(lines[1].find("  second"), std::string::npos);

    // Nothing to write to: no file, no crash.
    char mark[] = ">";
    WriteSendLog(mark, "x");
    EXPECT_STREQ(mark, "");
    char missing[512];
    std::snprintf(missing, sizeof missing, "%s/no/such/log", dir_.c_str());
    WriteSendLog(missing, "x");
    WriteSendLog(nullptr, "x");
}

TEST_F(SendLog, WaitsForTheMutexButNotForever) {
    std::string path = dir_ + "/w.log";
    platform::NamedMutex holder(kSendLogMutexName);
    // The mutex is the system's: another test program's send log may hold it
    // for a moment, so taking it may wait a little.
    ASSERT_TRUE(holder.Wait(5000));

    // A writer waits while the mutex is held and writes once it is free.
    std::thread writer([&] {
        char name[512];
        std::snprintf(name, sizeof name, "%s", path.c_str());
        WriteSendLog(name, "waited");
    });
    platform::SleepMs(300);
    EXPECT_EQ(ReadFileBytes(path), "");
    holder.Release();
    writer.join();
    EXPECT_EQ(SplitLines(ReadFileBytes(path)).size(), 1u);

    // A holder that never lets go delays an entry only up to the limit;
    // the entry is then written without the lock.  The holder is another
    // thread: a Windows mutex is its owning thread's again at once.
    std::atomic<int> stage{0};
    std::thread stubborn([&] {
        platform::NamedMutex other(kSendLogMutexName);
        bool held = other.Wait(5000);
        stage = held ? 1 : -1;
        for (int i = 0; i < 800 && stage != 2; ++i) platform::SleepMs(10);
        if (held) other.Release();
    });
    for (int i = 0; i < 800 && stage == 0; ++i) platform::SleepMs(10);
    if (stage != 1) {
        stage = 2;
        stubborn.join();
        FAIL() << "the other thread could not take the mutex";
    }
    char name[512];
    std::snprintf(name, sizeof name, "%s", path.c_str());
    uint64_t start = platform::MonotonicMs();
    WriteSendLog(name, "late", 700);
    uint64_t took = platform::MonotonicMs() - start;
    stage = 2;
    stubborn.join();
    EXPECT_GE(took, 650u);
    EXPECT_LT(took, 4000u);  // the limit, not the holder's eight seconds
    EXPECT_EQ(SplitLines(ReadFileBytes(path)).size(), 2u);
}

// Runs kThreads threads that each append kEntries entries.
constexpr int kThreads = 8;
constexpr int kEntries = 500;
const std::string kFiller(300, 'f');

[[maybe_unused]] void WriteEntries(const std::string& path, int process) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&path, process, t] {
            char name[512];
            for (int n = 0; n < kEntries; ++n) {
                std::snprintf(name, sizeof name, "%s", path.c_str());
                char text[512];
                std::snprintf(text, sizeof text, "p%d t%d n%d %s", process, t, n, kFiller.c_str());
                WriteSendLog(name, text);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

// The second writer is a forked process, which Windows has not: the case is
// the POSIX build's (the named mutex itself is the same code on both).
#ifndef _WIN32
TEST_F(SendLog, ThreadsOfTwoProcessesNeverInterleave) {
    std::string path = dir_ + "/shared.log";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        WriteEntries(path, 1);
        _exit(0);
    }
    WriteEntries(path, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    std::vector<std::string> lines = SplitLines(bytes);
    EXPECT_EQ(lines.size(), size_t(2 * kThreads * kEntries));
    std::set<std::tuple<int, int, int>> seen;
    int malformed = 0;
    for (const std::string& line : lines) {
        long thread = 0;
        std::string stamp, text;
        int p = -1, t = -1, n = -1;
        bool ok = ParseLine(line, &thread, &stamp, &text) &&
                  std::sscanf(text.c_str(), "p%d t%d n%d", &p, &t, &n) == 3;
        // The text must come back exactly as written.
        char expected[512];
        std::snprintf(expected, sizeof expected, "p%d t%d n%d %s", p, t, n, kFiller.c_str());
        if (!ok || text != expected) {
            if (++malformed <= 3) ADD_FAILURE() << "malformed line: " << line.substr(0, 120);
            continue;
        }
        seen.insert({p, t, n});
    }
    EXPECT_EQ(malformed, 0);
    EXPECT_EQ(seen.size(), size_t(2 * kThreads * kEntries));
}
#endif  // !_WIN32

}  // namespace
