// pelko sort and the PSortMail entry as C callers load it: names printed in
// UTF-8 or raw, the user's locale, deletion, exit statuses, and the list's
// shape and release.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/peers.h"

namespace {

using namespace pelko::test;

// PELKO_BINARY_DIR is a string fixed at compile time. The tool and the libpelko.so opened further
// down are both looked up in that folder, so both must be built before these tests run.
std::string Tool() { return std::string(PELKO_BINARY_DIR) + "/pelko"; }

// Give `header` without a final line break: the first CRLF added here ends it and the second makes
// the blank line before the body. Several headers need their own "\r\n" between them.
std::string Mail(const std::string& header) { return header + "\r\n\r\nbody\r\n"; }

class SortCli : public ::testing::Test {
protected:
    void SetUp() override {
        // Set up afresh for each test, so a test that deletes mails cannot disturb another. The
        // mails get a subfolder of their own because Run writes its `err` file into `dir`, where
        // it would otherwise be listed among them.
        dir = MakeTempFolder("sort-cli");
        mails = dir + "/mails";
        mkdir(mails.c_str(), 0755);
        WriteFileBytes(mails + "/apple", Mail("Subject: apple\r\nFrom: a@sales.example.com"));
        WriteFileBytes(mails + "/Banana", Mail("Subject: Banana\r\nFrom: b@example.org"));
        // 日本 as the file system holds it in Shift_JIS, and a subject in
        // ISO-2022-JP: "日本語".
        WriteFileBytes(mails + "/\x93\xfa\x96\x7b", Mail("Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?="));
    }
    // Standard output in `output`, standard error in `errors`.
    int Run(const std::string& arguments, std::string* output, std::string* errors = nullptr,
            const std::string& environment = "LC_ALL=C") {
        // `arguments` goes to the shell as it stands, so callers quote their own paths and
        // filters. The environment text comes before the command and therefore holds for this one
        // run only.
        int status = RunCommand(environment + " '" + Tool() + "' sort " + arguments + " 2>'" + dir + "/err'", output);
        if (errors != nullptr) *errors = ReadFileBytes(dir + "/err");
        return status;
    }
    std::string dir, mails;
};

TEST_F(SortCli, PrintsTheNamesInOrder) {
    // Without --case, apple comes before Banana; with it the C locale compares codes, and 'B'
    // (0x42) is below 'a' (0x61). The third mail has no From line, so a From:= filter leaves it
    // out.
    struct Case {
        std::string arguments;
        std::string output;
    } cases[] = {
        {"--key Subject:", "apple\nBanana\n\xE6\x97\xA5\xE6\x9C\xAC\n"},
        {"--key subject: --desc", "\xE6\x97\xA5\xE6\x9C\xAC\nBanana\napple\n"},
        {"--key Subject: --case", "Banana\napple\n\xE6\x97\xA5\xE6\x9C\xAC\n"},
        {"--raw --key Subject: --desc", "\x93\xfa\x96\x7b\nBanana\napple\n"},
        {"--filter 'From:=SALES'", "apple\n"},
        {"--filter 'Subject:=\xE6\x9C\xAC\xE8\xAA\x9E'", "\xE6\x97\xA5\xE6\x9C\xAC\n"},  // 本語
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(Run("'" + mails + "' " + c.arguments, &output), 0) << c.arguments;
        EXPECT_EQ(output, c.output) << c.arguments;
    }
}

// The order is the user's: LC_ALL or LC_COLLATE as the environment sets it.
TEST_F(SortCli, FollowsTheUsersLocale) {
    // The locale is kept in the build folder, so later runs find LC_COLLATE there and do not build
    // it again. An exit status of 1 from localedef means warnings only, hence the test for more
    // than 1.
    std::string locales = std::string(PELKO_BINARY_DIR) + "/test-locales-cli";
    struct stat st;
    if (stat((locales + "/en_US.UTF-8/LC_COLLATE").c_str(), &st) != 0 &&
        RunCommand("mkdir -p '" + locales + "' && localedef -c -i en_US -f UTF-8 '" + locales +
                   "/en_US.UTF-8' >/dev/null 2>&1") > 1)
        GTEST_SKIP() << "cannot build the en_US.UTF-8 locale";
    std::string output;
    // An empty LC_ALL counts as unset, which lets LC_COLLATE decide. In en_US letters weigh before
    // case, so apple stays first even with --case. The filter From:= keeps the two mails that have
    // a From line.
    EXPECT_EQ(Run("'" + mails + "' --key Subject: --case --filter From:=", &output, nullptr,
                  "LOCPATH='" + locales + "' LC_ALL= LANG= LC_COLLATE=en_US.UTF-8"),
              0);
    EXPECT_EQ(output, "apple\nBanana\n");
    // LC_ALL overrides LC_COLLATE, so the same command falls back to code order and Banana leads.
    EXPECT_EQ(Run("'" + mails + "' --key Subject: --case --filter From:=", &output, nullptr,
                  "LOCPATH='" + locales + "' LC_COLLATE=en_US.UTF-8 LC_ALL=C"),
              0);
    EXPECT_EQ(output, "Banana\napple\n");
}

TEST_F(SortCli, DeletePrintsWhatItRemoved) {
    std::string output, errors;
    // From:!sales selects Banana, whose sender lacks the word, and also the mail with no From line
    // at all. The names go to standard output and the count to standard error, so a script can
    // read the names alone.
    EXPECT_EQ(Run("'" + mails + "' --key Subject: --filter 'From:!sales' --delete", &output, &errors), 0);
    EXPECT_EQ(output, "Banana\n\xE6\x97\xA5\xE6\x9C\xAC\n");
    EXPECT_EQ(errors, "pelko sort: deleted 2 files\n");
    // A second listing, with no filter, shows that the files are really gone from the folder and
    // not just reported.
    EXPECT_EQ(Run("'" + mails + "'", &output), 0);
    EXPECT_EQ(output, "apple\n");
}

TEST_F(SortCli, ExitStatus) {
    // Status 1 means that nothing was listed, whether the folder is empty or no mail matched;
    // status 2 means that the arguments or the folder were wrong.
    std::string empty = dir + "/empty";
    mkdir(empty.c_str(), 0755);
    struct Case {
        std::string arguments;
        int status;
        std::string errors;  // its beginning
    } cases[] = {
        {"'" + mails + "' --filter 'From:=nobody'", 1, ""},
        {"'" + empty + "'", 1, ""},
        {"'" + dir + "/missing'", 2, "pelko sort: " + dir + "/missing is not a folder\n"},
        {"'" + mails + "/apple'", 2, "pelko sort: " + mails + "/apple is not a folder\n"},
        {"", 2, "pelko sort: expected FOLDER\n"},
        {"'" + mails + "' --key", 2, "pelko sort: --key needs a value\n"},
        {"'" + mails + "' --sideways", 2, "pelko sort: unknown option --sideways\n"},
        // Any UTF-8 filter text (an emoji) is a filter; none of these mails matches it.
        {"'" + mails + "' --filter 'Subject:=\xF0\x9F\x98\x80'", 1, ""},
    };
    for (const Case& c : cases) {
        std::string output, errors;
        EXPECT_EQ(Run(c.arguments, &output, &errors), c.status) << c.arguments;
        EXPECT_EQ(output, "") << c.arguments;
        // Only the beginning is compared, so a case with an empty `errors` accepts whatever was
        // printed there.
        EXPECT_EQ(errors.substr(0, c.errors.size()), c.errors) << c.arguments;
    }
}

// PSortMail loaded the way a C caller loads the engine.
TEST_F(SortCli, EntryReturnsAMallocListOrNull) {
    // RTLD_NOW resolves every symbol at load, so a missing one fails here with a message from
    // dlerror and not in the middle of a later call.
    void* engine = dlopen((std::string(PELKO_BINARY_DIR) + "/libpelko.so").c_str(), RTLD_NOW);
    ASSERT_NE(engine, nullptr) << dlerror();
    using SortFn = char** (*)(int*, const char*, const char*, unsigned, const char*, int);
    // dlsym knows nothing of types: SortFn must be kept equal to the real signature by hand.
    auto sort = reinterpret_cast<SortFn>(dlsym(engine, "PSortMail"));
    ASSERT_NE(sort, nullptr);

    // Starts at -1 so that a count the call never wrote cannot pass for a result.
    int count = -1;
    char** list = sort(&count, mails.c_str(), "Subject:", 1, nullptr, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(count, 3);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // Each name is a malloc block of its own, copied before it is freed. The array is another
        // block and goes last, after its closing null has been checked.
        names.push_back(list[i]);
        std::free(list[i]);
    }
    EXPECT_EQ(list[count], nullptr);
    std::free(list);
    // Flag 1 gives descending order, and the names come back as Shift_JIS bytes, not in the UTF-8
    // that the tool prints.
    EXPECT_EQ(names, (std::vector<std::string>{"\x93\xfa\x96\x7b", "Banana", "apple"}));

    std::string empty = dir + "/empty";
    mkdir(empty.c_str(), 0755);
    // The empty string stands for a null folder pointer, turned into one in the call below.
    for (const std::string& folder : {empty, dir + "/missing", mails + "/apple", std::string()}) {
        count = -1;
        EXPECT_EQ(sort(&count, folder.empty() ? nullptr : folder.c_str(), "Subject:", 0, "", 0), nullptr) << folder;
        EXPECT_EQ(count, 0) << folder;
    }
    count = -1;
    EXPECT_EQ(sort(&count, mails.c_str(), nullptr, 0, "Subject:=none", 1), nullptr);
    EXPECT_EQ(count, 0);
    list = sort(nullptr, mails.c_str(), nullptr, 0, nullptr, 0);  // no count wanted
    ASSERT_NE(list, nullptr);
    // Without a count, the closing null is what ends the walk.
    for (char** name = list; *name != nullptr; ++name) std::free(*name);
    std::free(list);
    // The engine stays loaded, as a C caller's would: what its start-up
    // made lives until the process ends.
}

}  // namespace
