// The connection log: opening (append or empty), the entry format, and the
// refusal of a second writer.  Entries are made through FtpCommand with a
// line that is refused before anything is sent, so no server is needed.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "pelko.h"
#include "support/peers.h"

namespace {

using pelko::test::MakeTempFolder;
using pelko::test::ReadFileBytes;
using pelko::test::WriteFileBytes;

const char kRefusedEntry[] = "Command not sent: it holds a CR or LF";

// The entry texts of a log, with the time prefix checked and removed.
std::string EntryTexts(const std::string& log) {
    static const std::regex prefix(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d  )");
    std::string texts;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos) return texts + "<unterminated>";
        std::string line = log.substr(at, end - at);
        std::smatch m;
        if (!std::regex_search(line, m, prefix) || m.position(0) != 0) return texts + "<no prefix>";
        texts += line.substr(m.length(0)) + "|";
        at = end + 2;
    }
    return texts;
}

TEST(FtpConnectionLog, AppendKeepsAndCreateEmpties) {
    std::string dir = MakeTempFolder("ftplog");
    std::string path = dir + "/ftp.log";
    for (int append : {1, 0}) {
        WriteFileBytes(path, "old line\r\n");
        {
            PSocket s;
            ASSERT_EQ(s.OpenLog(path.c_str(), append), 0);
            EXPECT_EQ(s.FtpCommand("NOOP\r\nDELE x"), 5);
            EXPECT_STREQ(s.GetResp(), "Command not sent: it holds a CR or LF\r\n");
        }  // the destructor closes the log
        std::string log = ReadFileBytes(path);
        if (append) {
            ASSERT_EQ(log.compare(0, 10, "old line\r\n"), 0);
            log.erase(0, 10);
        }
        EXPECT_EQ(EntryTexts(log), std::string(kRefusedEntry) + "|") << "append " << append;
    }
}

TEST(FtpConnectionLog, SecondWriterIsRefusedAndLeavesTheLog) {
    std::string dir = MakeTempFolder("ftplog");
    std::string path = dir + "/shared.log";
    PSocket first;
    ASSERT_EQ(first.OpenLog(path.c_str(), 0), 0);
    first.FtpCommand("X\nY");
    PSocket second;
    // Neither mode may touch the first writer's file.
    EXPECT_EQ(second.OpenLog(path.c_str(), 0), -1);
    EXPECT_EQ(second.OpenLog(path.c_str(), 1), -1);
    EXPECT_EQ(second.logFile, -1);
    first.CloseLog();
    EXPECT_EQ(EntryTexts(ReadFileBytes(path)), std::string(kRefusedEntry) + "|");
    // Once the first has closed it, the file can be taken.
    EXPECT_EQ(second.OpenLog(path.c_str(), 1), 0);
}

TEST(FtpConnectionLog, UnopenableLogLeavesTheObjectWorking) {
    PSocket s;
    EXPECT_EQ(s.OpenLog("/nonexistent-folder-pelko/ftp.log", 0), -1);
    EXPECT_EQ(s.logFile, -1);
    EXPECT_EQ(s.FtpCommand("NOOP\r"), 5);  // writes no entry, crashes nothing
    s.CloseLog();
    EXPECT_EQ(s.logFile, -1);
}

}  // namespace
