// A disk that fills in the middle of a download: PMIME GET (the mime
// command), an FTP retrieval and a POP3 SAVE into a folder that is a 1 MiB
// tmpfs, mounted in a private mount namespace (unshare -m) so that nothing
// outside the test sees it.  Each fails, and no file stands under a final
// name (nor a temporary one beside it); a file already there keeps its
// bytes.  Skipped, with the reason, where such a namespace cannot be made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "pop3_peer_mailbox.h"
#include "support/peers.h"

namespace {

using namespace pelko::test;

std::string Tool() { return "'" + std::string(PELKO_BINARY_DIR) + "/pelko'"; }

// Runs `setup` and then `command` (in which DISK stands for the folder) in
// a private mount namespace where DISK is a fresh 1 MiB tmpfs.  `out` gets
// the command's output, a line "exit N", and the folder's entries with
// their sizes ("name size" a line), read before the namespace goes.
int OnSmallDisk(const std::string& setup, const std::string& command, std::string& out) {
    const std::string disk = MakeTempFolder("small-disk");
    auto place = [&](std::string text) {
        for (size_t at; (at = text.find("DISK")) != std::string::npos;) text.replace(at, 4, disk);
        return text;
    };
    const std::string script = "mount -t tmpfs -o size=1m pelko-test '" + disk + "' || exit 97; " + place(setup) +
                               "; " + place(command) + " 2>&1; echo \"exit $?\"; cd '" + disk +
                               "' && for f in .[!.]* *; do [ -e \"$f\" ] && echo \"$f $(stat -c %s \"$f\")\"; done; true";
    std::string quoted;
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return RunCommand("unshare -m sh -c '" + quoted + "'", &out);
}

bool SmallDiskAvailable(std::string& why) {
    std::string out;
    int status = OnSmallDisk("true", "true", out);
    if (status == 0 && out.find("exit 0") != std::string::npos) return true;
    why = "no private mount namespace with a tmpfs here (unshare -m and mount need root or user namespaces): " + out;
    return false;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// 2 MiB that do not compress: a tmpfs of 1 MiB cannot hold them.
std::string BigData() {
    std::string data;
    unsigned x = 12345;
    for (size_t i = 0; i < (2u << 20); ++i) {
        x = x * 1103515245u + 12345u;
        data += static_cast<char>(x >> 24);
    }
    return data;
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!SmallDiskAvailable(why)) GTEST_SKIP() << why;
    }
};

TEST_F(FullDisk, MimeGetLeavesNoPartialAttachment) {
    std::string encoded;
    const std::string dir = MakeTempFolder("full-disk-mime");
    WriteFileBytes(dir + "/big.raw", BigData());
    ASSERT_EQ(RunCommand("base64 -w 76 '" + dir + "/big.raw'", &encoded), 0);
    WriteFileBytes(dir + "/mail.eml",
                   "From: a@example.org\nSubject: big\nMIME-Version: 1.0\n"
                   "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nbody\n"
                   "--b\nContent-Type: text/plain; name=small.txt\nContent-Disposition: attachment; filename=small.txt\n\n"
                   "small part\n--b\nContent-Type: application/octet-stream\n"
                   "Content-Disposition: attachment; filename=big.bin\nContent-Transfer-Encoding: base64\n\n" +
                       encoded + "--b--\n");
    // Replacing (no mark), and numbering new files ('>') with a big.bin
    // already there: the final name is big(1).bin, which never appears.
    struct Case {
        const char* folder;
        const char* setup;
        const char* listing;
    } cases[] = {
        {"DISK", "true", "small.txt 10\n"},
        {">DISK", "printf old >DISK/big.bin", "big.bin 3\nsmall.txt 10\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(OnSmallDisk(c.setup, Tool() + " mime get '" + dir + "/mail.eml' '" + c.folder + "'", out), 0) << out;
        EXPECT_TRUE(Has(out, "pelko mime: file can't create\n")) << c.folder << "\n" << out;
        EXPECT_TRUE(Has(out, "exit 1\n" + std::string(c.listing))) << c.folder << "\n" << out;
        EXPECT_FALSE(Has(out, ".part")) << out;
    }
}

TEST_F(FullDisk, FtpRetrievalLeavesNoPartialFile) {
    const std::string remote = "full-disk-" + std::to_string(getpid()) + ".bin";
    WriteFileBytes(Peer("FTP_ROOT") + "/" + remote, BigData());
    const std::string get = Tool() + " ftp --server 127.0.0.1:" + Peer("FTP_PORT") + " --timeout 10 --no-progress --user " +
                            Peer("FTP_USER") + " --password '" + Peer("FTP_PASS") + "' pasv get " + remote;
    std::string out;
    // Onto a free name, and onto a file that was there: it keeps its bytes.
    ASSERT_EQ(OnSmallDisk("true", get + " DISK/big.bin", out), 0) << out;
    EXPECT_TRUE(Has(out, "pelko ftp: get " + remote + " failed\nexit 1\n")) << out;
    EXPECT_TRUE(out.size() >= 7 && out.compare(out.size() - 7, 7, "exit 1\n") == 0) << out;
    ASSERT_EQ(OnSmallDisk("printf old >DISK/big.bin", get + " DISK/big.bin", out), 0) << out;
    EXPECT_TRUE(Has(out, "exit 1\nbig.bin 3\n")) << out;
    EXPECT_FALSE(Has(out, ".part")) << out;
    unlink((Peer("FTP_ROOT") + "/" + remote).c_str());
}

TEST_F(FullDisk, Pop3SaveLeavesNoPartialMessage) {
    PeerMailbox box("full-disk");
    box.Put({NumberedMessage(1, 2u << 20)});
    const std::string save = Tool() + " pop3 --server " + box.Server() + " --no-progress --user " + box.user() +
                             " --password '" + box.password() + "' SAVE 1 ";
    std::string out;
    // A time-stamped name, and a name from the message's identifier ('>').
    for (const char* folder : {"DISK", ">DISK"}) {
        ASSERT_EQ(OnSmallDisk("true", save + "'" + folder + "'", out), 0) << out;
        EXPECT_TRUE(Has(out, "pelko pop3: file can't write\nexit 1\n")) << folder << "\n" << out;
        EXPECT_TRUE(out.size() >= 7 && out.compare(out.size() - 7, 7, "exit 1\n") == 0) << folder << "\n" << out;
    }
}

}  // namespace
