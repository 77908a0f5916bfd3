// Saving messages from the real Dovecot POP3 server: byte-exact files under
// time-stamped and identifier names, the '>' and '<' marks, SAVEALL's limit,
// and deletion after saving, checked by a second session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file.h"
#include "pop3_peer_mailbox.h"
#include "support/sjis_text.h"

namespace pelko::test {
namespace {

// The engine joins a folder and a name with the system's separator.
const std::string kSep(1, platform::kPathSeparator);

std::vector<std::string> Messages(int count, size_t bodyBytes = 200) {
    std::vector<std::string> messages;
    for (int i = 1; i <= count; ++i) messages.push_back(NumberedMessage(i, bodyBytes));
    return messages;
}

// The identifier of each message, from a UIDL listing.
std::vector<std::string> Identifiers(const PeerMailbox& box) {
    std::vector<std::string> ids;
    for (const std::string& line : box.Call("UIDL").strings) ids.push_back(line.substr(line.find(' ') + 1));
    return ids;
}

TEST(Pop3PeersSave, TimeStampedFilesHoldTheMessagesExactly) {
    PeerMailbox box("save");
    std::vector<std::string> messages = Messages(3);
    messages.push_back("Subject: crlf and a long line\r\n\r\n" + std::string(20000, 'L') + "\r\nno line end at all");
    messages.push_back(NumberedMessage(5, 300 * 1000));  // many chunks
    box.Put(messages);
    std::string folder = MakeTempFolder("pop3-peer-save");
    Pop3Call call = box.Call("SAVE 2-5", folder.c_str());
    EXPECT_EQ(call.error, "");
    ASSERT_EQ(call.result, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(test::TimeStampCounter(call.strings[i], folder), "")
            << call.strings[i];
        EXPECT_EQ(ReadFileBytes(call.strings[i]), SavedForm(messages[i + 1])) << "message " << i + 2;
    }
    std::vector<std::string> sorted = call.strings;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, call.strings) << "names follow the order of retrieval";
}

TEST(Pop3PeersSave, IdentifierNamesUnderBothMarks) {
    PeerMailbox box("marks");
    std::vector<std::string> messages = Messages(6);
    box.Put(messages);
    std::vector<std::string> ids = Identifiers(box);
    ASSERT_EQ(ids.size(), 6u);
    std::string folder = MakeTempFolder("pop3-peer-marks");
    auto path = [&](int n) { return folder + kSep + ids[n - 1]; };

    Pop3Call first = box.Call("SAVE 1-3", (">" + folder).c_str());
    EXPECT_EQ(first.strings, (std::vector<std::string>{path(1), path(2), path(3)}));
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(ReadFileBytes(path(n)), SavedForm(messages[n - 1]));
    // '>' again: nothing is fetched, the same names come back.
    WriteFileBytes(path(2), "changed locally");
    Pop3Call again = box.Call("SAVE 1-3", (">" + folder).c_str());
    EXPECT_EQ(again.strings, first.strings);
    EXPECT_EQ(ReadFileBytes(path(2)), "changed locally");
    // '<': the three present ones are passed over, messages 4 to 6 saved.
    Pop3Call next = box.Call("SAVE 1-3", ("<" + folder).c_str());
    EXPECT_EQ(next.strings, (std::vector<std::string>{path(4), path(5), path(6)}));
    EXPECT_EQ(ReadFileBytes(path(6)), SavedForm(messages[5]));
    // '<' once all are present: nothing, and the reply that ended the search.
    Pop3Call none = box.Call("SAVE 1-3", ("<" + folder).c_str());
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.error.rfind("POP3 error -ERR", 0), 0u) << none.error;
    EXPECT_EQ(platform::ListFolder(folder.c_str()).size(), 6u);
}

// A save folder with a Japanese name: the engine names it in CP932, the
// files land in its UTF-8 form on disk, and '>' finds them there again.
TEST(Pop3PeersSave, FolderWithAJapaneseName) {
    PeerMailbox box("ja-folder");
    std::vector<std::string> messages = Messages(2);
    box.Put(messages);
    const std::string folderUtf8 = MakeTempFolder("pop3-peer-ja") + "/\xe5\x8f\x97\xe4\xbf\xa1";  // 受信
    ASSERT_EQ(mkdir(folderUtf8.c_str(), 0755), 0);
    const std::string folder = Utf8ToSjis(folderUtf8);
    ASSERT_NE(folder, folderUtf8);

    Pop3Call saved = box.Call("SAVE 1-2", folder.c_str());
    EXPECT_EQ(saved.error, "") << ::testing::PrintToString(folder);
    ASSERT_EQ(saved.result, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(saved.strings[i].rfind(folder + kSep, 0), 0u) << saved.strings[i];
        EXPECT_EQ(ReadFileBytes(SjisToUtf8(saved.strings[i])), SavedForm(messages[i]));
    }
    Pop3Call named = box.Call("SAVE 1-2", (">" + folder).c_str());
    ASSERT_EQ(named.result, 2);
    Pop3Call again = box.Call("SAVE 1-2", (">" + folder).c_str());
    EXPECT_EQ(again.strings, named.strings);
    EXPECT_EQ(ReadFileBytes(SjisToUtf8(named.strings[1])), SavedForm(messages[1]));
    EXPECT_EQ(platform::ListFolder(folder.c_str()).size(), 4u);
}

TEST(Pop3PeersSave, SaveAllStopsAt255Messages) {
    PeerMailbox box("saveall");
    std::vector<std::string> messages = Messages(300);
    box.Put(messages);
    std::string folder = MakeTempFolder("pop3-peer-saveall");
    Pop3Call call = box.Call("SAVEALL", folder.c_str());
    EXPECT_EQ(call.error, "");
    ASSERT_EQ(call.result, 255);
    for (int i = 0; i < 255; i += 37) EXPECT_EQ(ReadFileBytes(call.strings[i]), SavedForm(messages[i])) << i;
    EXPECT_EQ(ReadFileBytes(call.strings[254]), SavedForm(messages[254]));
    EXPECT_EQ(box.Call("STAT").strings[0].rfind("300 ", 0), 0u) << "SAVEALL deletes nothing";
    // Listings of so large a mailbox come in calls of at most 256 strings.
    Pop3Call list = box.Call("LIST");
    ASSERT_EQ(list.result, 256);
    EXPECT_EQ(list.strings[255].rfind("Subject: Message 256\tFrom: sender@example.com\tDate: 2007/03/0", 0), 0u)
        << list.strings[255];
    Pop3Call rest = box.Call("LIST 257-300");
    ASSERT_EQ(rest.result, 44);
    EXPECT_EQ(rest.strings[43].rfind("Subject: Message 300\t", 0), 0u);
}

TEST(Pop3PeersSave, SavedMessagesAreDeletedAfterwards) {
    PeerMailbox box("savd");
    std::vector<std::string> messages = Messages(5);
    box.Put(messages);
    std::vector<std::string> ids = Identifiers(box);
    std::string folder = MakeTempFolder("pop3-peer-savd");
    Pop3Call savd = box.Call("SAVD 2-3", (">" + folder).c_str());
    EXPECT_EQ(savd.strings, (std::vector<std::string>{folder + kSep + ids[1], folder + kSep + ids[2]}));
    EXPECT_EQ(Identifiers(box), (std::vector<std::string>{ids[0], ids[3], ids[4]}));

    PeerMailbox big("savealld");
    big.Put(Messages(300));
    std::vector<std::string> bigIds = Identifiers(big);  // the first 256
    Pop3Call all = big.Call("SAVEALLD", (">" + MakeTempFolder("pop3-peer-savealld")).c_str());
    EXPECT_EQ(all.result, 255);
    EXPECT_EQ(all.error, "");
    Pop3Call left = big.Call("UIDL");
    ASSERT_EQ(left.strings.size(), 45u) << "messages 256 to 300 stay";
    EXPECT_EQ(left.strings[0], "1 " + bigIds[255]);
}

// The check drives the Linux tool by its path and a POSIX shell; the Windows
// build's pelko.exe has its own test under Wine (tests/windows/tool_peers.sh).
#ifndef _WIN32
TEST(Pop3PeersSave, CommandLineToolDrawsItsBarOnlyOnATerminal) {
    std::string tool = std::string(PELKO_BINARY_DIR) + "/pelko";
    if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "the pelko tool is not built";
    if (RunCommand("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) for a terminal";
    PeerMailbox box("clisave");
    box.Put({NumberedMessage(1), NumberedMessage(2, 200 * 1000)});
    std::vector<std::string> ids = Identifiers(box);
    ASSERT_EQ(ids.size(), 2u);
    std::string folder = MakeTempFolder("pop3-peer-clisave");
    std::string run = "PELKO_POP3_PASSWORD='" + box.password() + "' '" + tool + "' pop3 --server " + box.Server() +
                      " --user " + box.user() + " SAVE 1-2 '>" + folder + "'";
    // Into a pipe: the two names and nothing else.
    std::string out;
    ASSERT_EQ(RunCommand(run + " 2>&1", &out), 0) << out;
    EXPECT_EQ(out, folder + "/" + ids[0] + "\n" + folder + "/" + ids[1] + "\n");
    // On a terminal: the bar is drawn per message, then cleared before the names.
    for (const std::string& f : platform::ListFolder(folder.c_str())) platform::DeleteFile((folder + "/" + f).c_str());
    ASSERT_EQ(RunCommand("script -q -e -c \"" + run + "\" /dev/null", &out), 0) << out;
    EXPECT_NE(out.find("] message 1/2"), std::string::npos) << out;
    EXPECT_NE(out.find("] message 2/2"), std::string::npos);
    EXPECT_NE(out.find("[##############################] message 2/2"), std::string::npos) << "full at the end";
    size_t names = out.find("\r\033[K" + folder + "/");
    EXPECT_NE(names, std::string::npos) << "cleared before the names";
    EXPECT_EQ(platform::ListFolder(folder.c_str()).size(), 2u);
}
#endif  // !_WIN32

}  // namespace
}  // namespace pelko::test
