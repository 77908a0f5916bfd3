// The README's usage lines of the pelko tool against each command's help:
// every option that a command's help names is shown in its README lines.
#include <gtest/gtest.h>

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

TEST(ToolUsageDocs, ReadmeShowsEveryOptionOfTheHelp) {
    const std::string readme = ReadFileBytes(std::string(PELKO_SOURCE_DIR) + "/README.md");
    // An option stands after a blank, '|', '(' or a '[' that opens a
    // group: "n[-m]" (a message range) names none.
    const std::regex option("(^|[\\s|(]|[^\\w\\[]\\[)(--?[A-Za-z][\\w-]*)");
    for (const char* command : {"send", "batch", "pop3", "mime", "sort", "base64", "ftp"}) {
        std::string help;
        ASSERT_EQ(0, RunCommand("'" + std::string(PELKO_BINARY_DIR) + "/pelko' " + command + " --help", &help));
        const std::string lines = ReadmeLines(readme, command);
        ASSERT_FALSE(lines.empty()) << command;
        std::set<std::string> missing;
        for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
            const std::string name = (*it)[2];
            if (!std::regex_search(lines, std::regex("(^|[^\\w-])" + name + "([^\\w-]|$)"))) missing.insert(name);
        }
        std::ostringstream shown;
        for (const std::string& name : missing) shown << name << " ";
        EXPECT_TRUE(missing.empty()) << "pelko " << command << ": README lacks " << shown.str();
    }
}

}  // namespace
