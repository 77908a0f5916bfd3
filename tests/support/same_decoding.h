// Whether two mail files decode alike through PMIME: the CR LF form of a
// mail and its LF-only or mixed form must give the same strings and write
// the same files, in every command.  Header-only: only programs that link
// the engine's entries include it.
#ifndef PELKO_TESTS_SAME_DECODING_H
#define PELKO_TESTS_SAME_DECODING_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pelko.h"
#include "support/peers.h"
#include "support/sjis_text.h"

namespace pelko::test {

// The result strings of one PMIME call, and its error text.
inline std::vector<std::string> PmimeStrings(const char* command, const std::string& mail,
                                             const std::string& folder, std::string& error) {
    intptr_t array[PELKO_RESULT_SLOTS];
    std::memset(array, 0, sizeof array);
    char text[256] = "";
    int count = PMIME(command, mail.c_str(), folder.c_str(), array, text);
    std::vector<std::string> strings;
    for (int i = 1; i <= count; ++i) strings.push_back(reinterpret_cast<char*>(array[i]));
    PFreeArray(array);
    error = text;
    return strings;
}

// The line ends of `crlf` as LF alone, or (mixed) LF alone for every other
// line.
inline std::string WithLfEnds(const std::string& crlf, bool mixed = false) {
    std::string out;
    out.reserve(crlf.size());
    int line = 0;
    for (size_t i = 0; i < crlf.size(); ++i) {
        bool pair = crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n';
        if (!pair || (mixed && ++line % 2)) out += crlf[i];
    }
    return out;
}

// `other` decodes as `reference` does, in every command: the same strings
// (with the output folder's name put right) and the same attachment bytes.
inline void ExpectSameDecoding(const std::string& reference, const std::string& other) {
    for (const char* command : {"GET", "GETNOF", "HEAD", "QUICK1", "QUICK2"}) {
        std::string refOut = MakeTempFolder("same-decoding-ref");
        std::string out = MakeTempFolder("same-decoding");
        std::string refError, error;
        std::vector<std::string> expected = PmimeStrings(command, reference, refOut, refError);
        std::vector<std::string> got = PmimeStrings(command, other, out, error);
        EXPECT_FALSE(expected.empty()) << reference << " " << command << ": " << refError;
        EXPECT_EQ(error, refError) << other << " " << command;
        for (std::string& s : got) {
            size_t at = s.find(out);
            if (at != std::string::npos) s.replace(at, out.size(), refOut);
        }
        EXPECT_EQ(got, expected) << other << " " << command;
        for (const std::string& s : expected) {
            if (s.rfind("File: " + refOut, 0) != 0) continue;
            std::string name = SjisToUtf8(s.substr(6 + refOut.size()));
            EXPECT_TRUE(ReadFileBytes(out + name) == ReadFileBytes(refOut + name))
                << other << " " << command << ": " << name << " differs";
        }
    }
}

}  // namespace pelko::test

#endif
