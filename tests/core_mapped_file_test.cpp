/*
 * Files with known bytes go into a fresh temporary folder, and the tests compare what the line
 * reader, the writer and the path check make of them. ReadLines drives a MappedFile from opening
 * to its first null line, so a table of contents can be compared with a table of lines. The writer
 * tests go the other way and read the result back as raw bytes. Paths that cannot be opened are
 * tried too, since callers may ask for lines or write without checking first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/mapped_file.h"
#include "support/peers.h"

namespace {

using pelko::FileExists;
using pelko::MappedFile;
using pelko::TextWriter;
using pelko::test::MakeTempFolder;
using pelko::test::ReadFileBytes;
using pelko::test::WriteFileBytes;

// A path that cannot be opened gives the same empty vector as an empty file, because the open
// state is not checked here.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    MappedFile file(path.c_str());
    // Bounded: a reader that never ends would otherwise hang the test.
    for (int i = 0; i < 100; ++i) {
        char* line = file.NextLine();
        if (line == nullptr) return lines;
        // The copy ends at the first zero byte, so "a\0b" is listed as "a".
        lines.emplace_back(line);
    }
    ADD_FAILURE() << "no end of file after 100 lines";
    return lines;
}

// CR LF counts as one line end but LF CR as two, so "a\n\r" gives "a" and an empty line. A line
// end at the very end of the file opens no further line. Pieces hold at most 511 bytes: 1000 bytes
// come out as 511 and 489.
TEST(MappedFile, SplitsLines) {
    const std::string l511(511, 'x');
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\r", {"a", ""}},
        {"a\n\nb\r\rc\r\n", {"a", "", "b", "", "c"}},
        {"\r\n", {""}},
        {std::string("a\0b\r\n", 5), {"a"}},  // the zero is copied; the C string ends there
        {std::string(1000, 'y'), {std::string(511, 'y'), std::string(489, 'y')}},
        // A piece of exactly 511 bytes takes its line end with it.
        {l511 + "\r\nz", {l511, "z"}},
        {l511 + "\nz\n", {l511, "z"}},
        {l511 + "w\r\n", {l511, "w"}},
    };
    std::string dir = MakeTempFolder("mapped");
    int index = 0;
    for (const Case& c : cases) {
        std::string path = dir + "/f" + std::to_string(index++);
        WriteFileBytes(path, c.content);
        EXPECT_EQ(ReadLines(path), c.lines) << "content of " << c.content.size() << " bytes";
    }
}

TEST(MappedFile, LineKeepsBytesAndMayBeRewritten) {
    std::string dir = MakeTempFolder("mapped");
    std::string path = dir + "/z";
    WriteFileBytes(path, std::string("a\0b\nnext", 8));
    MappedFile file(path.c_str());
    EXPECT_EQ(file.Size(), 8u);
    char* line = file.NextLine();
    ASSERT_NE(line, nullptr);
    // Comparing four bytes looks past the embedded zero: 'a', 0, 'b', then the terminator.
    EXPECT_EQ(std::string(line, 4), std::string("a\0b\0", 4));
    line[0] = 'Q';  // callers rewrite lines in place
    EXPECT_STREQ(file.NextLine(), "next");
    EXPECT_EQ(file.NextLine(), nullptr);
    EXPECT_EQ(file.NextLine(), nullptr);
    file.Close();
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.NextLine(), nullptr);
}

TEST(MappedFile, UnreadablePathsGiveNoLines) {
    std::string dir = MakeTempFolder("mapped");
    std::vector<std::string> paths = {dir + "/missing", dir, std::string()};
#ifndef _WIN32  // Windows has no FIFOs in its file system
    std::string fifo = dir + "/fifo";
    // No writer ever opens this FIFO, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO must neither block the open nor give lines.
    paths.push_back(fifo);
#endif
    for (const std::string& path : paths) {
        MappedFile file(path.c_str());
        EXPECT_EQ(file.NextLine(), nullptr) << path;
    }
    MappedFile none(nullptr);
    EXPECT_EQ(none.NextLine(), nullptr);
}

TEST(TextWriter, WritesFromTheStartWithoutEmptying) {
    std::string dir = MakeTempFolder("writer");
    std::string path = dir + "/out.txt";
    WriteFileBytes(path, "abcdefgh");
    {
        // The inner scope makes the destructor close the file before its bytes are read back.
        TextWriter writer;
        ASSERT_NE(writer.Open(path.c_str()), pelko::platform::kInvalidFile);
        writer.Write("XY");
        writer.Write(std::string("\0Z", 2).data(), 2);
        // A null text adds nothing: four bytes are written in all, and the old "efgh" stays behind
        // them.
        writer.Write(nullptr);
    }  // closed by the destructor
    EXPECT_EQ(ReadFileBytes(path), std::string("XY\0Zefgh", 8));

    std::string fresh = dir + "/new.txt";
    TextWriter writer;
    ASSERT_TRUE(writer.Open(fresh.c_str()) != pelko::platform::kInvalidFile);
    writer.Write("line\r\n");
    writer.Close();
    writer.Write("after close");  // ignored
    EXPECT_EQ(ReadFileBytes(fresh), "line\r\n");

    // The closed writer is used again; a failed open leaves it ignoring writes.
    EXPECT_EQ(writer.Open((dir + "/no/such/folder/x").c_str()), pelko::platform::kInvalidFile);
    writer.Write("ignored");
    EXPECT_EQ(writer.Open(dir.c_str()), pelko::platform::kInvalidFile);
}

// The result has three values: 1 for a file, 0 for a folder, -1 for nothing there, which includes
// a path leading below a regular file.
TEST(FileExists, FileFolderMissing) {
    std::string dir = MakeTempFolder("exists");
    WriteFileBytes(dir + "/f", "x");
    EXPECT_EQ(FileExists((dir + "/f").c_str()), 1);
    EXPECT_EQ(FileExists(dir.c_str()), 0);
    EXPECT_EQ(FileExists((dir + "/").c_str()), 0);
    EXPECT_EQ(FileExists((dir + "/missing").c_str()), -1);
    EXPECT_EQ(FileExists((dir + "/f/below").c_str()), -1);
    EXPECT_EQ(FileExists(""), -1);
    EXPECT_EQ(FileExists(nullptr), -1);
}

}  // namespace
