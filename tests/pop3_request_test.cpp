// The text fields of a POP3 request: command table and ranges, server
// field, user and password options, folder preparation.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>

#include "core/server_host.h"
#include "platform/file.h"
#include "pop3/pop3_request.h"
#include "support/peers.h"

namespace pelko::pop3 {
namespace {

// Validation is stricter for commands that save or delete: they need a number of at least 1 and a
// range that does not run backwards, while LIST, UIDL and SIZE pass with odd ranges. A DELU list
// may be empty but may not hold a line break, which would put a second command on the wire.
TEST(Pop3Command, TableAndRangesDecideValidity) {
    struct Case {
        const char* command;
        bool valid;
    } cases[] = {
        {"STAT", true},          {"stat", true},          {"statx", true},   // taken by STAT
        {"LIST", true},          {"LIST 5-3", true},      {"LIST x", true},  // range settled later
        {"SAVEALL", true},       {"saveallD", true},      {"SAVEALLX", true},
        {"UIDL 0-4", true},      {"SIZE 3", true},
        {"SAVE 1", true},        {"save 2-4", true},      {"SAVD 3-3", true}, {"DELE 7", true},
        {"SAVE 0", false},       {"SAVE 5-3", false},     {"DELE -1", false}, {"SAVD x", false},
        {"SAVE 1-", false},      {"SAVE", false},         {"QUIT", false},    {"", false},
        {"RETR 1", false},       {"DELU abc,def", true},  {"DELU ", true},
        {"DELU a\r\nDELE 1", false}, {"DELU a\nb", false},
    };
    for (const Case& c : cases) {
        // Reset for each case, so that a message left by an earlier one cannot satisfy the check.
        const char* why = nullptr;
        EXPECT_EQ(ValidateCommand(c.command, &why), c.valid) << '"' << c.command << '"';
        if (!c.valid) {
            EXPECT_STREQ(why, "Invalid COMMAND field") << c.command;
        }
    }
    EXPECT_EQ(LookupKeyword("SAVEALLD"), Keyword::SaveAll);  // the first match wins
    // Case is ignored, and the number after the keyword plays no part in the lookup.
    EXPECT_EQ(LookupKeyword("uidl 3"), Keyword::Uidl);
    EXPECT_EQ(LookupKeyword("DELU x"), Keyword::DeluList);
}

TEST(Pop3Command, DeluIdentifiersMustFitTheirBuffer) {
    // 255 bytes once decoded are accepted, in plain or in file-name form.
    EXPECT_TRUE(ValidateCommand(("DELU " + std::string(255, 'a')).c_str(), nullptr));
    // X2F is the file-name form of one byte, so these 765 characters decode to 255 and still fit.
    // The limit counts decoded bytes, and the short b in front shows that later identifiers are
    // measured too.
    std::string encoded;
    for (int i = 0; i < 255; ++i) encoded += "X2F";
    EXPECT_TRUE(ValidateCommand(("DELU b," + encoded).c_str(), nullptr));
    const char* why = nullptr;
    // One byte over the limit gets its own message instead of the general one about the COMMAND
    // field.
    EXPECT_FALSE(ValidateCommand(("DELU a," + std::string(256, 'a')).c_str(), &why));
    EXPECT_STREQ(why, "DELU identifier longer than 255 bytes");
    // Only the first 64 identifiers are used, so a long 65th does not matter.
    std::string many = "DELU ";
    // Each round adds one identifier and its comma, so the 300 letters that follow are number 65.
    for (int i = 0; i < 64; ++i) many += "id,";
    EXPECT_TRUE(ValidateCommand((many + std::string(300, 'z')).c_str(), nullptr));
}

TEST(Pop3Command, RangesOfListingsAndRetrievals) {
    struct Case {
        const char* command;
        int first, last;
    } listing[] = {
        {"LIST", 0, 0}, {"LIST 5", 5, 0}, {"UIDL 5-9", 5, 9}, {"UIDL 0-4", 0, 4},
        {"LIST x", 0, 0}, {"LIST -3", 0, 3}, {"LISTX5", 0, 0}, {"SIZE 3-2", 3, 2},
    };
    // A number that is absent or unreadable becomes 0: LIST 5 gives 5 and 0, LIST -3 gives 0 and
    // 3. A reversed range such as 3-2 is handed on as it stands.
    for (const Case& c : listing) {
        MessageRange r = ListingRange(c.command);
        EXPECT_EQ(r.first, c.first) << c.command;
        EXPECT_EQ(r.last, c.last) << c.command;
    }
    Case saves[] = {{"SAVE 2-4", 2, 4}, {"SAVD 7", 7, 7}, {"DELE 3-3", 3, 3}, {"SAVE 99999999999", INT_MAX, INT_MAX}};
    // Here a single number fills both ends, so SAVD 7 covers just message 7. A number too large
    // for an int is held at INT_MAX instead of wrapping round.
    for (const Case& c : saves) {
        MessageRange r = SaveRange(c.command);
        EXPECT_EQ(r.first, c.first) << c.command;
        EXPECT_EQ(r.last, c.last) << c.command;
    }
}

TEST(Pop3Server, Ipv6AddressErrorsAreNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {"::1:995", kServerIpv6NeedsBrackets},
        {"[::1:995", kServerBracketNotClosed},
        {"[x]:995", kServerBracketNotIpv6},
    };
    for (const auto& c : cases) {
        ServerAddress a;
        EXPECT_FALSE(ParseServerField(c.first, &a)) << c.first;
        EXPECT_STREQ(a.error, c.second) << c.first;
    }
}

TEST(Pop3Server, HostPortAndTimeout) {
    struct Case {
        const char* field;
        bool ok;
        const char* host;
        int port, timeout;
    } cases[] = {
        {"mail.example", true, "mail.example", 110, 120},
        {"mail.example:995:30", true, "mail.example", 995, 30},
        {"mail.example\t995\t30", true, "mail.example", 995, 30},
        {"a:b\t5", true, "a:b", 5, 120},  // a tab is looked for before a colon
        {"h\t7:9", true, "h", 7, 9},
        {"", true, "", 110, 120},
        {"host:0", false, "host", 0, 120},
        {"host:70000", false, "host", 70000, 120},
        {"host:", false, "host", 0, 120},
        // Read as the SMTP server field reads it: kept within 1 s..1 day.
        {"h:110:-5", true, "h", 110, 1},
        {"h:110:99999999999999999999", true, "h", 110, 86400},
        {"h:110:0", true, "h", 110, 1},
        {"h:110:", true, "h", 110, 120},
        {"[::1]", true, "::1", 110, 120},
        {"[::1]:995:30", true, "::1", 995, 30},
        {"[2001:db8::1]\t995\t30", true, "2001:db8::1", 995, 30},
        {"[::1]:0", false, "::1", 0, 120},
        // TLS after a bracketed host.
        {"[::1]:995:30:tls", true, "::1", 995, 30},
    };
    // Host, port and time-out are compared for refused fields too, since the parser fills them in
    // before it fails: host:70000 is refused with 70000 still in port. An empty port is an error
    // and reads as 0, whereas an empty time-out falls back to 120.
    for (const Case& c : cases) {
        ServerAddress a;
        EXPECT_EQ(ParseServerField(c.field, &a), c.ok) << c.field;
        EXPECT_STREQ(a.host, c.host) << c.field;
        EXPECT_EQ(a.port, c.port) << c.field;
        EXPECT_EQ(a.timeoutSeconds, c.timeout) << c.field;
    }
    ServerAddress a;
    // An overlong host is cut to 510 characters and still accepted.
    std::string longField(600, 'h');
    EXPECT_TRUE(ParseServerField(longField.c_str(), &a));
    EXPECT_EQ(std::string(a.host).size(), 510u);
}

// Only the address of this procedure matters to the test below.
int PELKO_STDCALL Progress(int32_t, int32_t) { return 0; }

TEST(Pop3Fields, UserOptionsAndPasswordModes) {
    UserField plain = SplitUserField("bob");
    EXPECT_EQ(std::string(plain.name, plain.nameLength), "bob");
    EXPECT_EQ(plain.progress, nullptr);
    // The progress procedure travels inside the user field, as its address in decimal after a tab.
    std::string withProc = "bob\t" + std::to_string(reinterpret_cast<uintptr_t>(&Progress));
    UserField proc = SplitUserField(withProc.c_str());
    EXPECT_EQ(std::string(proc.name, proc.nameLength), "bob");
    EXPECT_EQ(proc.progress, &Progress);
    // An address of 0 means no procedure, the same as leaving the option out.
    EXPECT_EQ(SplitUserField("bob\t0").progress, nullptr);

    struct Case {
        const char* field;
        LoginMode mode;
        const char* secret;
    } cases[] = {
        {"a secret", LoginMode::ApopPreferred, "secret"},
        {"A secret", LoginMode::ApopRequired, "secret"},
        {"x secret", LoginMode::Plain, "secret"},
        {"secret", LoginMode::Plain, "secret"},
        {"a", LoginMode::Plain, "a"},
        {"a ", LoginMode::ApopPreferred, ""},
    };
    // A mode letter counts only with a space behind it: a alone is a one-letter password, while a
    // with a space asks for APOP with an empty password. The letter x gives a plain login and is
    // removed from the secret.
    for (const Case& c : cases) {
        PasswordField p = SplitPasswordField(c.field);
        EXPECT_EQ(p.mode, c.mode) << c.field;
        EXPECT_STREQ(p.secret, c.secret) << c.field;
    }
}

TEST(Pop3Folder, DirectoriesMarksAndTheTemporaryFolder) {
    std::string dir = test::MakeTempFolder("pop3-folder");
    std::string file = dir + "/file.txt";
    test::WriteFileBytes(file, "x");
    char out[kNameSize];
    // The platform's separator is added ('/' here, '\\' on Windows); one the
    // folder ends with already is kept.
    const std::string sep(1, platform::kPathSeparator);
    // Success is a null return, with the folder in out ready for a file name to be appended;
    // otherwise the return value is the error text.
    EXPECT_EQ(PrepareFolder(dir.c_str(), out), nullptr);
    EXPECT_EQ(std::string(out), dir + sep);
    EXPECT_EQ(PrepareFolder((dir + "/").c_str(), out), nullptr);
    EXPECT_EQ(std::string(out), dir + "/");
    // A leading mark is kept in the output for the later naming step, but is set aside when the
    // directory is looked up.
    EXPECT_EQ(PrepareFolder((">" + dir).c_str(), out), nullptr);
    EXPECT_EQ(std::string(out), ">" + dir + sep);
    EXPECT_EQ(PrepareFolder(("<" + dir).c_str(), out), nullptr);
    EXPECT_EQ(std::string(out), "<" + dir + sep);
    EXPECT_STREQ(PrepareFolder(file.c_str(), out), "Path is not Directory");
    EXPECT_STREQ(PrepareFolder((">" + file).c_str(), out), "Path is not Directory");
    EXPECT_STREQ(PrepareFolder((dir + "/missing").c_str(), out), "Path is not Directory");
    // Both a null folder and one that starts with a space select the temporary folder; the text
    // after the space is ignored.
    EXPECT_EQ(PrepareFolder(nullptr, out), nullptr);
    EXPECT_EQ(std::string(out), platform::TempFolder());
    EXPECT_EQ(PrepareFolder(" anything", out), nullptr);
    EXPECT_EQ(std::string(out), platform::TempFolder());
    // A folder whose name leaves no room in the 511-character name.
    std::string deep = dir;
    // The levels are created one by one because each needs its parent. The folder has to exist, or
    // the refusal would be about a missing directory and not about the length.
    while (deep.size() < 520) {
        deep += "/" + std::string(60, 'd');
        platform::CreateFolder(deep.c_str());
    }
    EXPECT_STREQ(PrepareFolder(deep.c_str(), out), "Folder name too long");
}

}  // namespace
}  // namespace pelko::pop3
