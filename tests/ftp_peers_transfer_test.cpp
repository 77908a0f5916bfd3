// FTP data transfers against the real vsftpd on 127.0.0.1: storing and
// retrieving in passive and active mode, types A and I, a file of several
// megabytes, an empty file, and local file problems.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "pelko.h"
#include "platform/file.h"
#include "support/event_window_class.h"
#include "support/peers.h"

namespace {

using namespace pelko::test;

// Linked without the module load code: register the event-window class.
const bool kClassRegistered = (RegisterEventWindowClass(), true);

struct Ftp {
    PSocket s;
    std::string dir;
    std::string logPath;
    explicit Ftp(const char* tag) {
        dir = MakeTempFolder(tag);
        logPath = dir + "/ftp.log";
        EXPECT_EQ(s.OpenLog(logPath.c_str(), 0), 0);
        EXPECT_EQ(s.Connect("127.0.0.1", PeerPort("FTP_PORT"), 2), 0);
        EXPECT_EQ(s.FtpConnect(Peer("FTP_USER").c_str(), Peer("FTP_PASS").c_str()), 0);
    }
    std::string Local(const std::string& name) { return dir + "/" + name; }
    std::string Log() { return ReadFileBytes(logPath); }
};

// Remote names are distinct per test process and case.
std::string RemoteName(const std::string& tag) { return tag + "-" + std::to_string(getpid()); }
std::string RemotePath(const std::string& name) { return Peer("FTP_ROOT") + "/" + name; }

// True when `path` opens for reading but its first read fails.
bool ReadFailsAfterOpen(const char* path) {
    pelko::platform::File file(pelko::platform::OpenFile(path, pelko::platform::kAccessRead,
                                                         pelko::platform::Disposition::OpenExisting));
    char byte;
    return file.valid() && pelko::platform::ReadFile(file.get(), &byte, 1) < 0;
}

std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes + "\r\nCR LF\r\nLF only\nCR only\r" + bytes;
}

TEST(FtpPeersTransfer, BothModesBothTypes) {
    Ftp ftp("ftp-modes");
    const std::string text = "line one\r\nline two\r\n";
    for (int passive : {0, 1}) {
        if (passive) {
            ASSERT_EQ(ftp.s.FtpCommand("PASV"), 2);
        }
        std::string mode = passive ? "pasv" : "port";
        SCOPED_TRACE(mode);
        // Type I: bytes unchanged both ways.
        std::string binary = RemoteName("bin-" + mode);
        WriteFileBytes(ftp.Local("up.bin"), AllBytes());
        EXPECT_EQ(ftp.s.SendFile(("STOR " + binary).c_str(), ftp.Local("up.bin").c_str(), 'I'), 2);
        EXPECT_EQ(ReadFileBytes(RemotePath(binary)), AllBytes());
        EXPECT_EQ(ftp.s.RetrieveFile(("RETR " + binary).c_str(), ftp.Local("down.bin").c_str(), 'I'), 2);
        EXPECT_EQ(ReadFileBytes(ftp.Local("down.bin")), AllBytes());
        // Type A: the server stores CR LF as LF and sends LF as CR LF.
        std::string ascii = RemoteName("txt-" + mode);
        WriteFileBytes(ftp.Local("up.txt"), text);
        EXPECT_EQ(ftp.s.SendFile(("STOR " + ascii).c_str(), ftp.Local("up.txt").c_str(), 'A'), 2);
        EXPECT_EQ(ReadFileBytes(RemotePath(ascii)), "line one\nline two\n");
        EXPECT_EQ(ftp.s.RetrieveFile(("RETR " + ascii).c_str(), ftp.Local("down.txt").c_str(), 'A'), 2);
        EXPECT_EQ(ReadFileBytes(ftp.Local("down.txt")), text);
        EXPECT_EQ(ftp.s.FtpCommand(("DELE " + binary).c_str()), 2);
        EXPECT_EQ(ftp.s.FtpCommand(("DELE " + ascii).c_str()), 2);
    }
    std::string log = ftp.Log();
    EXPECT_NE(log.find("  PORT 127,0,0,1,"), std::string::npos) << log;
    EXPECT_NE(log.find("  PASV\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("is not the server's"), std::string::npos) << log;
    EXPECT_NE(log.find("  TYPE I\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" bytes received in "), std::string::npos) << log;
}

TEST(FtpPeersTransfer, SeveralMegabytesRoundTrip) {
    Ftp ftp("ftp-large");
    std::string data(6 * 1024 * 1024 + 123, '\0');
    std::mt19937 random(42);
    for (char& c : data) c = static_cast<char>(random());
    WriteFileBytes(ftp.Local("large.bin"), data);
    std::string remote = RemoteName("large");
    for (int passive : {1, 0}) {
        if (passive) {
            ftp.s.FtpCommand("PASV");
        } else {
            ASSERT_EQ(ftp.s.ReConnect(), 0);  // back to active mode
        }
        EXPECT_EQ(ftp.s.SendFile(("STOR " + remote).c_str(), ftp.Local("large.bin").c_str(), 'I'), 2);
        EXPECT_EQ(ftp.s.RetrieveFile(("RETR " + remote).c_str(), ftp.Local("back.bin").c_str(), 'I'), 2);
        EXPECT_TRUE(ReadFileBytes(ftp.Local("back.bin")) == data) << "passive " << passive;
    }
    ftp.s.FtpCommand(("DELE " + remote).c_str());
    std::string log = ftp.Log();
    EXPECT_NE(log.find("  6291579 bytes sent in "), std::string::npos) << log;
    EXPECT_NE(log.find("  6291579 bytes received in "), std::string::npos) << log;
}

// The transfer hook reports the bytes moved so far after each block, in both
// directions and both modes; the last report is the whole file.  A null
// hook ends the reports.
TEST(FtpPeersTransfer, TransferHookReportsTheBytesMoved) {
    Ftp ftp("ftp-hook");
    const std::string data(300 * 1000 + 7, 'x');
    WriteFileBytes(ftp.Local("up.bin"), data);
    std::string remote = RemoteName("hook");
    std::vector<int64_t> reports;
    auto record = [](void* context, int64_t moved) {
        static_cast<std::vector<int64_t>*>(context)->push_back(moved);
    };
    ftp.s.SetTransferHook(record, &reports);
    for (int passive : {0, 1}) {
        if (passive) ftp.s.FtpCommand("PASV");
        for (int sending : {1, 0}) {
            SCOPED_TRACE(std::string(passive ? "pasv " : "port ") + (sending ? "STOR" : "RETR"));
            reports.clear();
            int result = sending
                ? ftp.s.SendFile(("STOR " + remote).c_str(), ftp.Local("up.bin").c_str(), 'I')
                : ftp.s.RetrieveFile(("RETR " + remote).c_str(), ftp.Local("back.bin").c_str(), 'I');
            EXPECT_EQ(result, 2);
            ASSERT_GE(reports.size(), 2u);  // several blocks
            for (size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i], reports[i - 1]);
            EXPECT_EQ(reports.back(), static_cast<int64_t>(data.size()));
        }
    }
    reports.clear();
    ftp.s.SetTransferHook(nullptr, nullptr);
    EXPECT_EQ(ftp.s.RetrieveFile(("RETR " + remote).c_str(), ftp.Local("back.bin").c_str(), 'I'), 2);
    EXPECT_TRUE(reports.empty());
    ftp.s.FtpCommand(("DELE " + remote).c_str());
}

TEST(FtpPeersTransfer, EmptyFile) {
    Ftp ftp("ftp-empty");
    ftp.s.FtpCommand("PASV");
    WriteFileBytes(ftp.Local("empty"), "");
    std::string remote = RemoteName("empty");
    EXPECT_EQ(ftp.s.SendFile(("STOR " + remote).c_str(), ftp.Local("empty").c_str(), 'I'), 2);
    EXPECT_EQ(pelko::platform::PathSize(RemotePath(remote).c_str()), 0);
    WriteFileBytes(ftp.Local("back"), "old content");
    EXPECT_EQ(ftp.s.RetrieveFile(("RETR " + remote).c_str(), ftp.Local("back").c_str(), 'I'), 2);
    EXPECT_EQ(ReadFileBytes(ftp.Local("back")), "");
    std::string log = ftp.Log();
    EXPECT_NE(log.find("  0 bytes sent in "), std::string::npos) << log;
    EXPECT_NE(log.find("  0 bytes received in "), std::string::npos) << log;
    ftp.s.FtpCommand(("DELE " + remote).c_str());
}

TEST(FtpPeersTransfer, LocalAndRemoteFileProblems) {
    Ftp ftp("ftp-problems");
    ftp.s.FtpCommand("PASV");
    std::string remote = RemoteName("problems");
    WriteFileBytes(RemotePath(remote), std::string(5000, 'z'));
    // Into a folder that does not exist, or onto a full disk: the data is
    // drained and the final reply read, so the dialogue stays in step, but
    // the retrieval fails, since the local file is missing or incomplete.
    std::string missing = ftp.dir + "/no-such-folder/file";
    EXPECT_EQ(ftp.s.RetrieveFile(("RETR " + remote).c_str(), missing.c_str(), 'I'), 0);
    EXPECT_EQ(ftp.s.ftpReplyCode, 226);
    std::string log = ftp.Log();
    EXPECT_NE(log.find("  cannot open " + missing + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  transfer failed.\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(" bytes received in "), std::string::npos) << log;
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(ftp.s.RetrieveFile(("RETR " + remote).c_str(), "/dev/full", 'I'), 0);
        EXPECT_EQ(ftp.s.ftpReplyCode, 226);
        log = ftp.Log();
        EXPECT_NE(log.find("  file write error /dev/full\r\n"), std::string::npos) << log;
        EXPECT_EQ(log.find(" bytes received in "), std::string::npos) << log;
    }
#ifndef _WIN32
    // A device holds no file: it is written directly, never replaced by a
    // file renamed over it.  (Windows names its devices otherwise.)
    EXPECT_EQ(ftp.s.RetrieveFile(("RETR " + remote).c_str(), "/dev/null", 'I'), 2);
    for (const char* device : {"/dev/null", "/dev/full"}) {
        struct stat st;
        ASSERT_EQ(lstat(device, &st), 0) << device;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << device;
    }
#endif
    // A remote file that does not exist.
    EXPECT_EQ(ftp.s.RetrieveFile("RETR no-such-remote-file", ftp.Local("x").c_str(), 'I'), 0);
    EXPECT_EQ(ftp.s.ftpReplyCode, 550);
    // A local file that does not exist: no STOR goes out, so the remote file
    // keeps its content instead of being replaced by an empty one.
    EXPECT_EQ(ftp.s.SendFile(("STOR " + remote).c_str(), ftp.Local("missing").c_str(), 'I'), 0);
    EXPECT_EQ(ReadFileBytes(RemotePath(remote)), std::string(5000, 'z'));
    log = ftp.Log();
    EXPECT_NE(log.find("  cannot open " + ftp.Local("missing") + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("STOR"), std::string::npos) << log;
    EXPECT_EQ(ftp.s.FtpCommand("NOOP"), 2);  // the dialogue is still in step
    // A local file that opens but fails to read (this process's memory at
    // offset 0): the data connection is reset, so the server does not take
    // the empty data for a complete file, and the store fails.
    std::string unread = RemoteName("problems-unread");
    if (ReadFailsAfterOpen("/proc/self/mem")) {
        EXPECT_EQ(ftp.s.SendFile(("STOR " + unread).c_str(), "/proc/self/mem", 'I'), 0);
        EXPECT_EQ(ftp.s.ftpReplyCode / 100, 4) << ftp.Log();
        ftp.s.FtpCommand(("DELE " + unread).c_str());
    }
    ftp.s.FtpCommand(("DELE " + remote).c_str());
}

}  // namespace
