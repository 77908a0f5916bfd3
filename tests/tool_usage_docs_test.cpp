// The README's usage lines and the manual page of the pelko tool against
// each command's help: every option that a command's help names is shown in
// its README lines and in its section of the manual page.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/peers.h"

namespace {

using namespace pelko::test;

// The README lines of `command`: from "    pelko COMMAND" to the next usage
// line or the end of the block.
std::string ReadmeLines(const std::string& readme, const std::string& command) {
    size_t start = readme.find("\n    pelko " + command + " ");
    if (start == std::string::npos) return "";
    size_t end = readme.find("\n    pelko ", start + 1);
    size_t block = readme.find("\n\n", start + 1);
    if (block < end) end = block;
    return readme.substr(start, end - start);
}

const char* const kCommands[] = {"send", "batch", "pop3", "imap", "mime", "sort", "base64", "ftp"};

// The options that `pelko COMMAND --help` names, missing from `text`.
std::string MissingOptions(const std::string& command, const std::string& text) {
    std::string help;
    EXPECT_EQ(0, RunCommand("'" + std::string(PELKO_BINARY_DIR) + "/pelko' " + command + " --help", &help));
    // An option stands after a blank, '|', '(' or a '[' that opens a
    // group: "n[-m]" (a message range) names none.
    static const std::regex option("(^|[\\s|(]|[^\\w\\[]\\[)(--?[A-Za-z][\\w-]*)");
    std::set<std::string> missing;
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
        const std::string name = (*it)[2];
        if (!std::regex_search(text, std::regex("(^|[^\\w-])" + name + "([^\\w-]|$)"))) missing.insert(name);
    }
    std::ostringstream shown;
    for (const std::string& name : missing) shown << name << " ";
    return shown.str();
}

TEST(ToolUsageDocs, ReadmeShowsEveryOptionOfTheHelp) {
    const std::string readme = ReadFileBytes(std::string(PELKO_SOURCE_DIR) + "/README.md");
    for (const char* command : kCommands) {
        const std::string lines = ReadmeLines(readme, command);
        ASSERT_FALSE(lines.empty()) << command;
        EXPECT_EQ("", MissingOptions(command, lines)) << "pelko " << command << ": README lacks these";
    }
}

// The manual page's section of a command runs from its ".SS" line to the
// next section; roff writes a '-' as "\-".
TEST(ToolUsageDocs, ManualPageShowsEveryOptionOfTheHelp) {
    std::string page = ReadFileBytes(std::string(PELKO_SOURCE_DIR) + "/docs/pelko.1");
    for (size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
    for (const char* command : kCommands) {
        size_t start = page.find(std::string(".SS \"pelko ") + command + " ");
        ASSERT_NE(std::string::npos, start) << "no section for pelko " << command;
        size_t end = std::min(page.find("\n.SS ", start + 1), page.find("\n.SH ", start + 1));
        EXPECT_EQ("", MissingOptions(command, page.substr(start, end - start)))
            << "pelko " << command << ": the manual page lacks these";
    }
}

}  // namespace
