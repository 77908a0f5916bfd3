#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/mapped_file.h"
#include "core/unique_name.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "support/peers.h"

namespace {

using namespace pelko;
using pelko::test::MakeTempFolder;
using pelko::test::WriteFileBytes;

std::string StampNow() {
    platform::LocalTime t = platform::GetLocalTime();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return stamp;
}

// Runs `body` with the stamp of the current second in a fresh folder, again
// (at most five times) when the second changed while it ran, so that the
// files it prepared belong to the second that the name maker saw.
void InOneSecond(const std::function<void(const std::string& dir, const std::string& stamp)>& body) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string dir = MakeTempFolder("unique");
        std::string stamp = StampNow();
        testing::TestPartResultArray results;
        {
            // Failures are held back until it is known that they count.
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            body(dir, stamp);
        }
        if (StampNow() != stamp) continue;
        for (int i = 0; i < results.size(); ++i) {
            const testing::TestPartResult& r = results.GetTestPartResult(i);
            ADD_FAILURE_AT(r.file_name() ? r.file_name() : "?", r.line_number()) << r.message();
        }
        return;
    }
    ADD_FAILURE() << "the second changed during every attempt";
}

// The platform's separator between a folder and a name ('/' here, '\\' on
// Windows).
const std::string kSep(1, platform::kPathSeparator);

std::string Unique(const std::string& folder) {
    char out[kUniqueNameSize];
    return MakeUniqueName(folder.c_str(), out);
}

TEST(MakeUniqueName, CountsPastNinetyNine) {
    InOneSecond([](const std::string& dir, const std::string& stamp) {
        std::string base = dir + kSep + stamp;
        EXPECT_EQ(Unique(dir), base + "00.txt");
        for (int n = 0; n < 100; ++n) {
            char name[8];
            std::snprintf(name, sizeof name, "%02d.txt", n);
            WriteFileBytes(base + name, "");
        }
        EXPECT_EQ(Unique(dir), base + "100.txt");
        WriteFileBytes(base + "100.txt", "");
        EXPECT_EQ(Unique(dir), base + "101.txt");
    });
}

TEST(MakeUniqueName, TrailingSlashAndFolderCandidates) {
    InOneSecond([](const std::string& dir, const std::string& stamp) {
        std::string base = dir + kSep + stamp;
        WriteFileBytes(base + "00.txt", "");
        EXPECT_EQ(Unique(dir), base + "01.txt");
        EXPECT_EQ(Unique(dir + kSep), base + "01.txt");
        // A folder of the candidate's name does not take the name.
        ASSERT_EQ(mkdir((base + "01.txt").c_str(), 0700), 0);
        EXPECT_EQ(Unique(dir), base + "01.txt");
    });
}

TEST(MakeUniqueName, FolderLengthLimit) {
    std::string dir = MakeTempFolder("unique");
    std::string longest = dir + "/" + std::string(kUniqueFolderMax - dir.size() - 1, 'd');
    ASSERT_EQ(longest.size(), kUniqueFolderMax);
    std::string name = Unique(longest);
    EXPECT_EQ(name.substr(0, longest.size() + 1), longest + kSep);
    EXPECT_EQ(name.size(), kUniqueFolderMax + 1 + 15 + 2 + 4);
    EXPECT_EQ(Unique(longest + "e"), "");  // too long: refused, nothing cut
    char out[kUniqueNameSize] = "stale";
    EXPECT_EQ(MakeUniqueName(nullptr, out), out);
    EXPECT_STREQ(out, "");
}

TEST(CreateUniqueFile, BurstContinuesAfterTheLastFileOfTheThread) {
    InOneSecond([](const std::string& dir, const std::string& stamp) {
        std::string base = dir + kSep + stamp;
        std::string other = MakeTempFolder("unique-other");
        char out[kUniqueNameSize];
        auto create = [&out](const std::string& folder) {
            platform::File file(CreateUniqueFile(folder.c_str(), out));
            EXPECT_TRUE(file.valid());
            return std::string(out);
        };
        EXPECT_EQ(create(dir), base + "00.txt");
        EXPECT_EQ(create(dir), base + "01.txt");
        // A freed name is not taken again within the second: the files keep
        // the order in which they were made.  MakeUniqueName still gives the
        // first free name.
        ASSERT_EQ(std::remove((base + "00.txt").c_str()), 0);
        EXPECT_EQ(create(dir), base + "02.txt");
        EXPECT_EQ(Unique(dir), base + "00.txt");
        // Names taken meanwhile by another creator are skipped, a link
        // planted there (also one that points nowhere) too, and nothing is
        // written through it.
        WriteFileBytes(base + "03.txt", "");
        ASSERT_EQ(mkdir((base + "04.txt").c_str(), 0700), 0);
#ifndef _WIN32
        ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (base + "05.txt").c_str()), 0);
        EXPECT_EQ(create(dir), base + "06.txt");
        EXPECT_EQ(create(dir + kSep), base + "07.txt");
        struct stat st;
        EXPECT_NE(lstat((dir + "/nowhere").c_str(), &st), 0);
#else
        // Windows: an unprivileged process cannot plant a symbolic link, so
        // the link case is the POSIX build's; a name taken by a folder is
        // skipped the same way.
        EXPECT_EQ(create(dir), base + "05.txt");
        EXPECT_EQ(create(dir + kSep), base + "06.txt");
#endif
        // Another folder starts from its own first free name.
        EXPECT_EQ(create(other), other + kSep + stamp + "00.txt");
    });
}

TEST(CreateUniqueFile, CreatesPrivateFilesAndSkipsTakenNames) {
    InOneSecond([](const std::string& dir, const std::string& stamp) {
        std::string base = dir + kSep + stamp;
        ASSERT_EQ(mkdir((base + "00.txt").c_str(), 0700), 0);
        char out[kUniqueNameSize];
        platform::File first(CreateUniqueFile(dir.c_str(), out));
        ASSERT_TRUE(first.valid());
        EXPECT_EQ(std::string(out), base + "01.txt");
#ifndef _WIN32  // Windows files have access lists, not these permissions
        struct stat st;
        ASSERT_EQ(stat(out, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
        platform::File second(CreateUniqueFile((dir + kSep).c_str(), out));
        ASSERT_TRUE(second.valid());
        EXPECT_EQ(std::string(out), base + "02.txt");
    });
    std::string dir = MakeTempFolder("unique");
    char out[kUniqueNameSize];
    EXPECT_EQ(CreateUniqueFile((dir + "/missing").c_str(), out), platform::kInvalidFile);
    EXPECT_STREQ(out, "");
}

}  // namespace
