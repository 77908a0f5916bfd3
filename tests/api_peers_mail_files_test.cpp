// PMIME on mail as the real Postfix stores it (LF line ends, the fields
// delivery prepends), compared with Python's email parser and with the
// same mail in its CR LF form.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/peers.h"
#include "support/same_decoding.h"
#include "support/sjis_text.h"

namespace pelko::test {
namespace {

TEST(PmimePeers, MailDeliveredByPostfix) {
    std::string work = MakeTempFolder("pmime-delivered");
    std::string tool = std::string(PELKO_SOURCE_DIR) + "/tests/tools/mime_delivered_mail.py";
    ASSERT_EQ(RunCommand("python3 '" + tool + "' " + Peer("SMTP_PORT") + " '" + Peer("SMTP_MAILDIR") +
                         "' '" + work + "'"),
              0);
    std::ifstream manifest(work + "/manifest");
    std::string mail;
    std::vector<std::string> fields;
    std::vector<std::pair<std::string, std::string>> files;
    for (std::string word, a, b; manifest >> word;) {
        if (word == "MAIL") manifest >> mail;
        else if (word == "FIELD" && manifest >> a) fields.push_back(FromHex(a));
        else if (word == "FILE" && manifest >> a >> b) files.emplace_back(FromHex(a), b);
    }
    ASSERT_EQ(fields.size(), 3u);
    ASSERT_EQ(files.size(), 2u);
    const std::string stored = ReadFileBytes(mail);
    ASSERT_EQ(stored.find('\r'), std::string::npos) << "Postfix stores LF line ends";

    std::string out = MakeTempFolder("pmime-delivered-out");
    std::string error;
    std::vector<std::string> strings = PmimeStrings("GET", mail, out, error);
    EXPECT_EQ(error, "");
    // Received, Subject and From read as Python reads them: the fold's
    // blanks kept, the gap between encoded words gone, the blank before
    // plain text kept.
    for (const std::string& field : fields) {
        bool found = false;
        for (const std::string& s : strings) found = found || s == field;
        EXPECT_TRUE(found) << field << "\n" << ::testing::PrintToString(strings);
    }
    std::vector<std::string> written;
    for (const std::string& s : strings)
        if (s.rfind("File: ", 0) == 0) written.push_back(s.substr(6));
    ASSERT_EQ(written.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(written[i], out + pelko::platform::kPathSeparator + files[i].first);
        EXPECT_TRUE(ReadFileBytes(SjisToUtf8(written[i])) == ReadFileBytes(files[i].second))
            << written[i];
    }

    // Every command gives what it gives for the CR LF form.
    std::string crlf;
    for (char c : stored) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteFileBytes(work + "/crlf.eml", crlf);
    ExpectSameDecoding(work + "/crlf.eml", mail);
}

}  // namespace
}  // namespace pelko::test
