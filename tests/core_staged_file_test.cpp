// StagedFile: a file appears under its final name only when committed whole;
// anything else leaves the folder as it was, and a rename never replaces a
// folder, a device or a FIFO.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>
#include <vector>

#include "core/staged_file.h"
#include "platform/file.h"
#include "support/peers.h"

namespace {

using pelko::StagedFile;
using pelko::test::FolderEntries;
using pelko::test::MakeTempFolder;
using pelko::test::ReadFileBytes;
using pelko::test::WriteFileBytes;

TEST(StagedFile, OnlyACommittedFileTakesItsName) {
    const std::string dir = MakeTempFolder("staged");
    const std::string target = dir + "/out.bin";
    WriteFileBytes(target, "old");
    {
        StagedFile file;
        ASSERT_TRUE(file.Open(target.c_str()));
        EXPECT_TRUE(file.Write("new", 3));
        EXPECT_EQ(FolderEntries(dir).size(), 2u);  // the temporary file beside it
        EXPECT_EQ(ReadFileBytes(target), "old");
    }  // dropped without a commit
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(ReadFileBytes(target), "old");

    StagedFile file;
    ASSERT_TRUE(file.Open(target.c_str()));
    EXPECT_TRUE(file.Write("new bytes", 9));
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(ReadFileBytes(target), "new bytes");

    // A name chosen at the end.
    StagedFile late;
    ASSERT_TRUE(late.OpenInFolder(dir.c_str()));
    EXPECT_TRUE(late.CommitAs((dir + "/late.txt").c_str()));
    EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"late.txt", "out.bin"}));
}

TEST(StagedFile, FoldersAndSpecialFilesAreNeverReplaced) {
    const std::string dir = MakeTempFolder("staged-special");
    std::vector<std::string> names = {dir + "/sub"};
    ASSERT_TRUE(pelko::platform::CreateFolder((dir + "/sub").c_str()));
#ifndef _WIN32
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    names.push_back(dir + "/fifo");
#endif
    for (const std::string& name : names) {
        StagedFile file;
        EXPECT_FALSE(file.Open(name.c_str())) << name;
    }
    // Planted after the file was opened: the commit refuses it and removes
    // the temporary file.
    StagedFile file;
    ASSERT_TRUE(file.Open((dir + "/later").c_str()));
    ASSERT_TRUE(pelko::platform::CreateFolder((dir + "/later").c_str()));
    EXPECT_FALSE(file.Commit());
    std::vector<std::string> left = FolderEntries(dir);
    for (const std::string& entry : left) EXPECT_EQ(entry.find(".part"), std::string::npos) << entry;
}

}  // namespace
