// Engine names (CP932) against the file system's UTF-8: the conversion
// rules, and the file services that apply them at every system call.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_name.h"
#include "support/peers.h"

namespace {

using namespace pelko;
using pelko::test::MakeTempFolder;
using pelko::test::ReadFileBytes;
using pelko::test::WriteFileBytes;

// 報告書.txt and 出力 in both forms.
const char kReportSjis[] = "\x95\xf1\x8d\x90\x8f\x91.txt";
// The three characters take two bytes each in CP932 and three each here, so a name that was not
// converted cannot compare equal.
const char kReportUtf8[] = "\xe5\xa0\xb1\xe5\x91\x8a\xe6\x9b\xb8.txt";
const char kOutSjis[] = "\x8f\x6f\x97\xcd";
const char kOutUtf8[] = "\xe5\x87\xba\xe5\x8a\x9b";

// Reads the directory with the system calls themselves, so the names come back as the bytes on
// disk, without the conversion under test. The set makes the order of readdir irrelevant. A folder
// that cannot be opened gives an empty set, the same as an empty folder.
std::set<std::string> SystemNames(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    if (d) closedir(d);
    return names;
}

TEST(FileNameConversion, BothDirections) {
    // Both tables share this layout, but the input changes sides: toSystem feeds engine and
    // expects system, toEngine feeds system and expects engine. The name only labels a failure.
    struct Case {
        const char* name;
        std::string engine;
        std::string system;
    } toSystem[] = {
        {"ascii", "/tmp/a b/report.txt", "/tmp/a b/report.txt"},
        {"japanese", std::string("/tmp/") + kOutSjis + "/" + kReportSjis,
         std::string("/tmp/") + kOutUtf8 + "/" + kReportUtf8},
        // 0x5C as a trail byte (表) is part of the character, not a '\'.
        {"trail byte 5C", "\x95\x5c.txt", "\xe8\xa1\xa8.txt"},
        {"half-width katakana", "\xb1\xb2", "\xef\xbd\xb1\xef\xbd\xb2"},
        {"lead byte at the end", "a\x81", "a\x81"},
        {"lead byte before a blank", "\x81 .txt", "\x81 .txt"},
        {"unassigned code", "\x85\x40", "\x85\x40"},
        // Each name on its own: one that is not CP932 keeps its bytes.
        {"mixed names", std::string(kOutSjis) + "/a\x81/" + kReportSjis + "/",
         std::string(kOutUtf8) + "/a\x81/" + kReportUtf8 + "/"},
    };
    for (const Case& c : toSystem)
        EXPECT_EQ(platform::SystemPath(c.engine.c_str()), c.system) << c.name;

    // Not the mirror of the first table: a name without an exact way back keeps its bytes. In the
    // third row Shift_JIS bytes stand on the system side, are not valid UTF-8, and come out
    // unchanged.
    Case toEngine[] = {
        {"japanese", kReportSjis, kReportUtf8},
        {"ascii", "plain.txt", "plain.txt"},
        {"not UTF-8 (Shift_JIS bytes)", kReportSjis, kReportSjis},
        {"emoji", "\xf0\x9f\x98\x80.txt", "\xf0\x9f\x98\x80.txt"},
        {"accented letter", "caf\xc3\xa9", "caf\xc3\xa9"},
        // CP932 would turn the yen sign into '\', which names another file.
        {"one-way form", "\xc2\xa5.txt", "\xc2\xa5.txt"},
        {"cut UTF-8 sequence", "\xe5\xa0", "\xe5\xa0"},
    };
    for (const Case& c : toEngine)
        EXPECT_EQ(platform::EngineName(c.system.c_str()), c.engine) << c.name;
}

// Every service gets the CP932 path, while the checks on disk use the UTF-8 one. Services that
// agreed only with each other, without converting, would fail here. The steps build on one
// another: the file created first is renamed, rewritten, mapped and deleted.
TEST(FileNameConversion, FileServicesUseSystemNames) {
    const std::string dir = MakeTempFolder("file-name");
    const std::string folder = dir + "/" + kOutSjis;
    ASSERT_TRUE(platform::CreateFolder(folder.c_str()));
    EXPECT_EQ(platform::GetPathKind(folder.c_str()), platform::PathKind::Folder);
    EXPECT_EQ(SystemNames(dir), std::set<std::string>{kOutUtf8});

    const std::string file = folder + "/" + kReportSjis;
    {
        // The inner block ends the life of f before the content is read back by its UTF-8 path.
        platform::File f(platform::CreateExclusive(file.c_str()));
        ASSERT_TRUE(f.valid());
        ASSERT_TRUE(platform::WriteFile(f.get(), "hello", 5));
    }
    const std::string onDisk = dir + "/" + kOutUtf8 + "/" + kReportUtf8;
    EXPECT_EQ(ReadFileBytes(onDisk), "hello");
    EXPECT_EQ(platform::PathSize(file.c_str()), 5);
    // The second call must arrive at the same name on disk as the first to find it taken.
    EXPECT_EQ(platform::CreateExclusive(file.c_str()), platform::kInvalidFile);
    EXPECT_EQ(platform::ListFolder(folder.c_str()), std::vector<std::string>{kReportSjis});

    // The second byte of this character equals '\'. Taken for a separator, it would split the
    // name, and the listing below would not show the single UTF-8 name.
    const std::string moved = folder + "/\x95\x5c.txt";  // 表.txt
    ASSERT_TRUE(platform::RenameFile(file.c_str(), moved.c_str()));
    EXPECT_EQ(SystemNames(dir + "/" + kOutUtf8), std::set<std::string>{"\xe8\xa1\xa8.txt"});
    {
        // The file exists by now, so this call has to accept a name that CreateExclusive refuses.
        platform::File out(platform::CreateOutputFile(moved.c_str()));
        ASSERT_TRUE(out.valid());
        ASSERT_TRUE(platform::WriteFile(out.get(), "new", 3));
    }
    platform::File in(platform::OpenFile(moved.c_str(), platform::kAccessRead,
                                         platform::Disposition::OpenExisting));
    ASSERT_TRUE(in.valid());
    platform::FileMapping view(in.get(), 3);
    ASSERT_NE(view.data(), nullptr);
    // Mapped bytes carry no terminating zero, hence the explicit length of 3.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), 3), "new");
    // The file is still open and mapped, as in and view live to the end of the test. On POSIX
    // systems the name goes at once all the same, so the folder is already empty on the next line.
    EXPECT_TRUE(platform::DeleteFile(moved.c_str()));
    EXPECT_TRUE(SystemNames(dir + "/" + kOutUtf8).empty());
}

// Names put on disk by other programs that have no CP932 form: listed as
// they are, and every listed name opens, measures, moves and goes again.
TEST(FileNameConversion, ListedNamesThatDoNotConvertOpenAgain) {
    const std::string dir = MakeTempFolder("file-name-raw");
    const std::vector<std::string> names = {
        kReportSjis,             // a file named in Shift_JIS bytes
        "\xf0\x9f\x98\x80.txt",  // an emoji
        "caf\xc3\xa9",           // é: its bytes read as CP932 katakana
        "\xc2\xa5.txt",          // ¥
    };
    // Each file holds its own name as content, so its size and bytes tell which file a path really
    // reached.
    for (const std::string& n : names) WriteFileBytes(dir + "/" + n, n);
    std::vector<std::string> listed = platform::ListFolder(dir.c_str());
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              std::set<std::string>(names.begin(), names.end()));

    for (const std::string& n : listed) {
        std::string path = dir + "/" + n;
        // Converting alone would miss some of these files. The Shift_JIS name would become the
        // UTF-8 form of the report name, which is not in this folder, so the service has to reach
        // the raw bytes.
        EXPECT_EQ(platform::GetPathKind(path.c_str()), platform::PathKind::File) << path;
        EXPECT_EQ(platform::PathSize(path.c_str()), static_cast<int64_t>(n.size())) << path;
        platform::File f(platform::OpenFile(path.c_str(), platform::kAccessRead,
                                            platform::Disposition::OpenExisting));
        ASSERT_TRUE(f.valid()) << path;
        // The longest name has 10 bytes, so the zero fill leaves a terminator after what was read.
        char buffer[64] = {};
        EXPECT_EQ(platform::ReadFile(f.get(), buffer, sizeof buffer), static_cast<long>(n.size()));
        EXPECT_EQ(std::string(buffer), n);
    }
    const std::string emoji = dir + "/\xf0\x9f\x98\x80.txt";
    // Neither the old nor the new name has a CP932 form, so both arguments have to pass through
    // unchanged.
    ASSERT_TRUE(platform::RenameFile(emoji.c_str(), (dir + "/\xf0\x9f\x98\x81.txt").c_str()));
    EXPECT_TRUE(platform::DeleteFile((dir + "/\xf0\x9f\x98\x81.txt").c_str()));
    EXPECT_TRUE(platform::DeleteFile((dir + "/caf\xc3\xa9").c_str()));
    // Looks at the disk itself: the delete must have removed the raw name, not merely reported
    // success for a katakana one.
    EXPECT_EQ(SystemNames(dir).count("caf\xc3\xa9"), 0u);
}

}  // namespace
