// Sorting a folder of saved mail: orders, filters and the locale against what
// Python's email package finds in mails it made; the quicksort's order of
// equal keys; names kept exactly; keys compared whole; deletion that reports
// only what was really deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mime/sort_mail.h"
#include "platform/directory.h"
#include "support/peers.h"
#include "support/time_zone.h"

namespace pelko {
namespace {

using test::MakeTempFolder;
using test::ReadFileBytes;
using test::RunCommand;
using test::WriteFileBytes;
using Names = std::vector<std::string>;

Names Sort(const std::string& folder, const char* key, unsigned flags = 0, const char* filter = "",
           bool remove = false) {
    return SortMailFolder(folder.c_str(), key, flags, filter, remove);
}

Names Sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string Mail(const std::string& header) { return header + "\r\n\r\nbody\r\n"; }

// Runs the tests in UTC and the "C" locale, whatever the caller's settings.
class SortEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        zone_ = std::make_unique<test::ScopedTimeZone>("UTC");
        std::setlocale(LC_ALL, "C");
    }
    void TearDown() override { zone_.reset(); }

private:
    std::unique_ptr<test::ScopedTimeZone> zone_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SortEnvironment);

// Mails made by Python's email package: every order and selection is what
// Python's own parser says it must be.
TEST(SortMail, AgreesWithPythonsParser) {
    std::string work = MakeTempFolder("sort-python");
    ASSERT_EQ(RunCommand("python3 '" PELKO_SOURCE_DIR "/tests/tools/mime_sort_mails.py' '" + work + "'"), 0);
    std::map<std::string, std::pair<bool, Names>> expected;  // id -> (ordered, names)
    std::ifstream in(work + "/expected");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, kind, name;
        fields >> id >> kind;
        Names names;
        while (fields >> name) names.push_back(name);
        expected[id] = {kind == "order", names};
    }
    struct Query {
        const char* id;
        const char* key;
        unsigned flags;
        const char* filter;
    };
    const Query queries[] = {
        {"date", "Date:", 0, ""},
        {"date-desc", "date:", kSortDescending, ""},
        {"subject", "Subject:", 0, ""},
        {"subject-desc", "SUBJECT:", kSortDescending, ""},
        {"subject", "Subject*", 0, ""},  // one character less: "Subject"
        {"subject-case", "Subject:", kSortWithCase, ""},
        {"from-sales", "", 0, "From:=SALES"},
        {"from-sales", "", 0, "from:=sales"},
        {"not-from-sales", "", 0, "From:!SALES"},
        {"no-subject", "", 0, "Subject:!"},
        {"has-subject", "", 0, "Subject:="},
        {"has-subject", "", 0, "Subj*:="},
        {"subject-iro", "", 0, "Subject:=\x82\xa2\x82\xeb"},  // "いろ" in Shift_JIS
        {"file-report", "", 0, "File:=Report"},
        {"file-report", "", 0, "file*:=REPORT"},
    };
    const std::string folder = work + "/mails";
    for (const Query& q : queries) {
        SCOPED_TRACE(std::string(q.id) + " key " + q.key + " filter " + q.filter);
        ASSERT_EQ(expected.count(q.id), 1u);
        const auto& [ordered, names] = expected[q.id];
        Names got = Sort(folder, q.key, q.flags, q.filter);
        if (ordered) EXPECT_EQ(got, names);
        else EXPECT_EQ(Sorted(got), names);
    }
}

// Equal keys end where the quicksort's steps put them (hand-worked cases).
TEST(SortMail, EqualKeysFollowTheQuicksortSteps) {
    struct Item {
        int key;
        char id;
    };
    struct Case {
        const char* items;  // key digit then id letter, per entry
        bool descending;
        const char* order;  // ids
    };
    const Case cases[] = {
        {"1a1b", false, "ba"},
        {"1a1b1c", false, "cba"},
        {"1a1b1c1d", false, "cdab"},
        {"2a1b2c1d", false, "dbac"},
        {"2a1b2c1d", true, "cadb"},
        {"1a2b3c", false, "abc"},
        {"1a", false, "a"},
    };
    for (const Case& c : cases) {
        std::vector<Item> storage;
        for (const char* p = c.items; p[0] && p[1]; p += 2) storage.push_back({p[0] - '0', p[1]});
        std::vector<Item*> items;
        for (Item& item : storage) items.push_back(&item);
        int sign = c.descending ? -1 : 1;
        QuickSortRanges(items, [sign](const Item* a, const Item* b) {
            return a == b ? 0 : sign * ((a->key > b->key) - (a->key < b->key));
        });
        std::string order;
        for (const Item* item : items) order += item->id;
        EXPECT_EQ(order, c.order) << c.items << (c.descending ? " descending" : "");
    }

    // In a folder: entries start in the listing's order, so three equal
    // subjects come back reversed, and no key keeps the listing.
    std::string folder = MakeTempFolder("sort-equal");
    for (const char* name : {"x1", "x2", "x3"}) WriteFileBytes(folder + "/" + name, Mail("Subject: same"));
    Names listed = platform::ListPlainFiles(folder.c_str());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(Sort(folder, "Subject:"), (Names{listed[2], listed[1], listed[0]}));
    EXPECT_EQ(Sort(folder, ""), listed);
    EXPECT_EQ(Sort(folder, "*"), listed);  // compares nothing
}

// What is listed and what decodes: dot-files, subfolders and files that are
// not mail are left out; names come back exactly as they are, spaces and
// Shift_JIS included.
TEST(SortMail, ListsPlainMailFilesUnderTheirExactNames) {
    std::string folder = MakeTempFolder("sort-names");
    const std::string sjis = "\x93\xfa\x96\x7b\x8c\xea \x83\x81\x81\x5b\x83\x8b.txt";  // 日本語 メール.txt
    WriteFileBytes(folder + "/a", Mail("Subject: 3"));
    WriteFileBytes(folder + "/a    b", Mail("Subject: 1"));
    WriteFileBytes(folder + "/ lead and trail ", Mail("Subject: 2"));
    WriteFileBytes(folder + "/" + sjis, Mail("Subject: 4"));
    WriteFileBytes(folder + "/.hidden", Mail("Subject: 0"));
    WriteFileBytes(folder + "/not mail", "no colon on the first line\r\n");
    WriteFileBytes(folder + "/empty", "");
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0);
    WriteFileBytes(folder + "/sub/inner", Mail("Subject: 0"));
    ASSERT_EQ(symlink("sub", (folder + "/link to sub").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);

    EXPECT_EQ(Sort(folder, "Subject:"), (Names{"a    b", " lead and trail ", "a", sjis}));
    // Under the fuller scan an empty file is one "Body: " line, and kept.
    EXPECT_EQ(Sorted(Sort(folder, "Body:")), Sorted({"a    b", " lead and trail ", "a", sjis, "empty"}));
    EXPECT_TRUE(Sort(MakeTempFolder("sort-empty"), "Subject:").empty());
}

// Deleting "a    b" must remove that file, not "a".
TEST(SortMail, DeletesExactlyTheFilesItReturns) {
    std::string folder = MakeTempFolder("sort-delete");
    const std::string sjis = "\x83\x81\x81\x5b\x83\x8b";  // メール
    WriteFileBytes(folder + "/a", Mail("From: keep@example.org"));
    WriteFileBytes(folder + "/a    b", Mail("From: sales@example.com"));
    WriteFileBytes(folder + "/" + sjis, Mail("From: Sales <x@example.com>"));
    WriteFileBytes(folder + "/other", Mail("Subject: no sender"));
    Names removed = Sort(folder, "From:", 0, "From:=sales", true);
    EXPECT_EQ(removed, (Names{sjis, "a    b"}));  // "SALES <" before "SALES@"
    EXPECT_FALSE(Exists(folder + "/a    b"));
    EXPECT_FALSE(Exists(folder + "/" + sjis));
    EXPECT_TRUE(Exists(folder + "/a"));
    EXPECT_TRUE(Exists(folder + "/other"));
    EXPECT_EQ(Sorted(platform::ListPlainFiles(folder.c_str())), (Names{"a", "other"}));
    EXPECT_TRUE(Sort(folder, "", 0, "From:=sales", true).empty());
}

// A file named in UTF-8 on disk, as Linux tools name it, is listed under its
// CP932 name, and that name deletes it.
TEST(SortMail, NamesOnDiskAreListedAndDeletedInEngineText) {
    std::string folder = MakeTempFolder("sort-utf8");
    WriteFileBytes(folder + "/\u30e1\u30fc\u30eb.eml", Mail("Subject: b"));  // メール.eml on disk
    WriteFileBytes(folder + "/plain.eml", Mail("Subject: a"));
    const std::string sjis = "\x83\x81\x81\x5b\x83\x8b.eml";
    EXPECT_EQ(Sort(folder, "Subject:"), (Names{"plain.eml", sjis}));
    EXPECT_EQ(Sort(folder, "", 0, "Subject:=b", true), (Names{sjis}));
    EXPECT_FALSE(Exists(folder + "/\u30e1\u30fc\u30eb.eml"));
    EXPECT_TRUE(Exists(folder + "/plain.eml"));
}

// A file that cannot be deleted is not reported as deleted.
TEST(SortMail, AFileThatStaysIsNotReportedAsDeleted) {
    std::string folder = MakeTempFolder("sort-stays");
    WriteFileBytes(folder + "/gone", Mail("Subject: x"));
    WriteFileBytes(folder + "/stays", Mail("Subject: y"));
    const std::string stays = folder + "/stays";
    if (RunCommand("chattr +i '" + stays + "' 2>/dev/null") != 0) GTEST_SKIP() << "no immutable files here";
    struct Unlock {
        std::string path;
        ~Unlock() { RunCommand("chattr -i '" + path + "'"); }
    } unlock{stays};
    EXPECT_EQ(Sort(folder, "Subject:", 0, "", true), (Names{"gone"}));
    EXPECT_TRUE(Exists(stays));
}

// A file rewritten or replaced after it was examined is kept.
TEST(SortMail, DeletionChecksTheFileIsStillTheOneExamined) {
    std::string folder = MakeTempFolder("sort-identity");
    const std::string path = folder + "/m";
    struct Change {
        const char* what;
        void (*apply)(const std::string& path);
        bool deleted;
    };
    const Change changes[] = {
        {"unchanged", [](const std::string&) {}, true},
        {"rewritten", [](const std::string& p) { WriteFileBytes(p, Mail("Subject: another mail")); }, false},
        {"replaced", [](const std::string& p) {
             WriteFileBytes(p + ".new", Mail("Subject: x"));
             ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
         }, false},
        {"removed", [](const std::string& p) { unlink(p.c_str()); }, false},
    };
    for (const Change& c : changes) {
        WriteFileBytes(path, Mail("Subject: x"));
        platform::FileIdentity identity;
        ASSERT_TRUE(platform::GetFileIdentity(path.c_str(), identity));
        c.apply(path);
        EXPECT_EQ(platform::DeleteIfUnchanged(path.c_str(), identity), c.deleted) << c.what;
        EXPECT_EQ(Exists(path), !c.deleted && std::string(c.what) != "removed") << c.what;
    }
    platform::FileIdentity none;
    EXPECT_FALSE(platform::GetFileIdentity(folder.c_str(), none));  // a folder is not a mail file
}

// Keys are compared whole: subjects that differ only after 3,000 bytes.
TEST(SortMail, LongKeysAreComparedWhole) {
    std::string folder = MakeTempFolder("sort-long");
    const std::string common(3000, 'k');
    WriteFileBytes(folder + "/b", Mail("Subject: " + common + "b"));
    WriteFileBytes(folder + "/c", Mail("Subject: " + common + "c"));
    WriteFileBytes(folder + "/a", Mail("Subject: " + common + "a"));
    WriteFileBytes(folder + "/short", Mail("Subject: " + common.substr(0, 1500)));
    EXPECT_EQ(Sort(folder, "Subject:"), (Names{"short", "a", "b", "c"}));
    EXPECT_EQ(Sort(folder, "Subject:", kSortDescending), (Names{"c", "b", "a", "short"}));
}

// Keys compare as characters, not Shift_JIS bytes; case is ignored unless
// asked for; the process's LC_COLLATE decides the order.
TEST(SortMail, ComparesCharactersInTheProcessLocale) {
    std::string folder = MakeTempFolder("sort-locale");
    WriteFileBytes(folder + "/apple", Mail("Subject: apple"));
    WriteFileBytes(folder + "/Banana", Mail("Subject: Banana"));
    WriteFileBytes(folder + "/none", Mail("From: x@example.org"));
    // Fullwidth A (0x8260) is below hiragana a (0x82A0) as bytes, above it
    // as a character (U+FF21 and U+3042).
    WriteFileBytes(folder + "/fullwidth", Mail("Subject: \x82\x60"));
    WriteFileBytes(folder + "/hiragana", Mail("Subject: \x82\xa0"));
    WriteFileBytes(folder + "/broken", Mail("Subject: \x82"));  // a lead byte alone: U+DC82
    const Names ignoringCase = {"none", "apple", "Banana", "hiragana", "broken", "fullwidth"};
    EXPECT_EQ(Sort(folder, "Subject:"), ignoringCase);
    EXPECT_EQ(Sort(folder, "Subject:", kSortWithCase),
              (Names{"none", "Banana", "apple", "hiragana", "broken", "fullwidth"}));
    Names reversed(ignoringCase.rbegin(), ignoringCase.rend());
    EXPECT_EQ(Sort(folder, "Subject:", kSortDescending), reversed);

    // A real locale, made from the system's sources when it has them.
    std::string locales = std::string(PELKO_BINARY_DIR) + "/test-locales";
    if (!Exists(locales + "/en_US.UTF-8/LC_COLLATE") &&
        RunCommand("mkdir -p '" + locales + "' && localedef -c -i en_US -f UTF-8 '" + locales +
                   "/en_US.UTF-8' >/dev/null 2>&1") > 1)
        GTEST_SKIP() << "cannot build the en_US.UTF-8 locale";
    setenv("LOCPATH", locales.c_str(), 1);
    if (std::setlocale(LC_COLLATE, "en_US.UTF-8") == nullptr) GTEST_SKIP() << "no en_US.UTF-8 locale";
    Names withCase = Sort(folder, "Subject:", kSortWithCase);
    std::setlocale(LC_COLLATE, "C");
    unsetenv("LOCPATH");
    auto at = [&](const char* name) { return std::find(withCase.begin(), withCase.end(), name) - withCase.begin(); };
    ASSERT_EQ(withCase.size(), 6u);
    EXPECT_EQ(withCase[0], "none");
    EXPECT_LT(at("apple"), at("Banana"));  // letters first, case second
}

// Key and filter forms that the examples above do not reach.
TEST(SortMail, KeyAndFilterForms) {
    std::string folder = MakeTempFolder("sort-forms");
    WriteFileBytes(folder + "/one", "Subject: one\r\nX-Tag: red\r\nX-Tag: blue\r\n\r\nzulu\r\n");
    WriteFileBytes(folder + "/two", "Subject: two\r\nX-Tag: green\r\nX-Tag: red\r\n\r\nyankee\r\n");
    WriteFileBytes(folder + "/four", "Subject: four\r\nX-Tag: reddish\r\n\r\nxray\r\n");
    WriteFileBytes(folder + "/three", "Subject: three\r\n\r\nalpha body\r\n");
    struct Case {
        const char* key;
        const char* filter;
        Names names;  // in order when a key is given
    };
    const Case cases[] = {
        {"", "X-Tag:!red", {"one", "two", "three"}},  // some X-Tag line lacks red, or none
        {"", "X-Tag:=blue", {"one"}},
        {"", "X-Tag:?red", {}},                          // no such operator: nothing
        {"", "X-Tag", {"one", "two", "three", "four"}},  // no ':': no filter
        {"", "*:=THREE", {"three"}},                     // every line qualifies
        {"", "Body:=ALPHA", {"three"}},
        {"", "Body*:=alpha", {"three"}},
        {"X-Tag:", "X-Tag:=red", {"two", "one", "four"}},  // the first X-Tag line is the key
        {"X-Tag:", "", {"three", "two", "one", "four"}},
        {"Body*", "", {"three", "four", "two", "one"}},
    };
    for (const Case& c : cases) {
        Names got = Sort(folder, c.key, 0, c.filter);
        EXPECT_EQ(c.key[0] ? got : Sorted(got), c.key[0] ? c.names : Sorted(c.names))
            << "key " << c.key << " filter " << c.filter;
    }
}

}  // namespace
}  // namespace pelko
