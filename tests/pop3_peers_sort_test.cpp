// Mails saved from the real Dovecot POP3 server, then sorted, filtered and
// deleted as a folder of saved mail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "mime/sort_mail.h"
#include "pop3_peer_mailbox.h"
#include "support/time_zone.h"

namespace pelko::test {
namespace {

using Names = std::vector<std::string>;

TEST(Pop3PeersSort, SavedMailSortsByDateAndSubjectAndIsDeletedBySender) {
    ScopedTimeZone zone("UTC");
    std::setlocale(LC_ALL, "C");
    PeerMailbox box("sort");
    // Retrieval order differs from date order and from subject order.
    const std::vector<std::string> messages = {
        "From: Sales <offers@sales.example.com>\nSubject: Weekly offers\n"
        "Date: Tue, 01 Jan 2008 09:00:00 +0900\n\nBuy now.\n",
        "From: alice@example.org\nSubject: =?ISO-2022-JP?B?GyRCJCIbKEI=?=\n"
        "Date: Mon, 31 Dec 2007 23:00:00 +0000\n\nJapanese subject.\n",
        "From: bob@example.org\nSubject: agenda\nDate: Wed, 02 Jan 2008 08:00:00 -0500\n\nMeeting.\n",
        "From: SALES desk <desk@example.com>\nSubject: Invoice\n"
        "Date: Mon, 31 Dec 2007 12:00:00 +0100\n\nPay.\n",
    };
    box.Put(messages);
    const std::string folder = MakeTempFolder("pop3-peer-sort");
    Pop3Call saved = box.Call("SAVE 1-4", folder.c_str());
    ASSERT_EQ(saved.result, 4) << saved.error;
    Names name;  // of each message, without the folder
    // The file names are chosen during the save, so they are taken from the reply; the extra 1
    // drops the separator. name[i] is the file of messages[i], and the ASSERT above makes sure
    // that the four entries indexed below exist.
    for (const std::string& path : saved.strings) name.push_back(path.substr(folder.size() + 1));

    auto sort = [&](const char* key, unsigned flags, const char* filter, bool remove = false) {
        return SortMailFolder(folder.c_str(), key, flags, filter, remove);
    };
    // In UTC the four dates are 00:00 on 1 January, 23:00 on 31 December, 13:00 on 2 January and
    // 11:00 on 31 December, hence the order 3, 1, 0, 2.
    EXPECT_EQ(sort("Date:", 0, ""), (Names{name[3], name[1], name[0], name[2]}));
    EXPECT_EQ(sort("Subject:", kSortDescending, ""), (Names{name[1], name[0], name[3], name[2]}));
    // With case observed, the lower-case a of agenda ranks above W and I, so in descending order
    // it moves from last place to second.
    EXPECT_EQ(sort("Subject:", kSortDescending | kSortWithCase, ""), (Names{name[1], name[2], name[0], name[3]}));

    // The filter matches both Sales and SALES. The names of removed files are still returned, so
    // this must come after the sorts that need all four.
    EXPECT_EQ(sort("Date:", kSortDescending, "From:=sales", true), (Names{name[0], name[3]}));
    struct stat st;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(stat((folder + "/" + name[i]).c_str(), &st) == 0, i == 1 || i == 2) << name[i];
    EXPECT_EQ(sort("Date:", 0, ""), (Names{name[1], name[2]}));
}

}  // namespace
}  // namespace pelko::test
