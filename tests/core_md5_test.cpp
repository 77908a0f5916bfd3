/*
 * Checks MD5 and HMAC-MD5 against known digests, and piecewise hashing against hashing in one go.
 * The Hex and Hmac helpers run the one-call functions into a local buffer and return the hex text
 * as a string. The piecewise test drives a context by hand in the order Md5Init, Md5Update,
 * Md5Final and compares raw 16-byte digests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/md5.h"

namespace {

using namespace pelko;

std::string Hex(const char* text) {
    char out[kMd5HexSize];
    // Both sides are char pointers, so this compares addresses: Md5Hex must return the caller's
    // own buffer.
    EXPECT_EQ(Md5Hex(text, out), out);
    return out;
}

std::string Hmac(const std::string& text, const std::string& key) {
    char out[kMd5HexSize];
    // Lengths are passed explicitly, so a zero byte in the key counts; key65 below begins with
    // one.
    HmacMd5Hex(text.data(), text.size(), key.data(), key.size(), out);
    return out;
}

TEST(Md5, Rfc1321Suite) {
    struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(c.text), c.digest) << '"' << c.text << '"';
    EXPECT_EQ(Hex(nullptr), "d41d8cd98f00b204e9800998ecf8427e");
}

// Padding edges (55, 56, 63, 64 bytes) and every split of the input into
// pieces must give the digest of the whole.
TEST(Md5, PiecewiseUpdatesMatchWholeInput) {
    std::string data;
    // 7 is odd, so the 200 bytes all differ and a lost or moved byte shows in the digest.
    for (int i = 0; i < 200; ++i) data += static_cast<char>(i * 7 + 3);
    // MD5 padding takes at least 9 bytes: 55 + 9 fills one 64-byte block, 56 spills into a second,
    // and 119 and 120 repeat this one block later.
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        std::string whole = data.substr(0, length);
        unsigned char expected[16];
        Md5Context context;
        Md5Init(&context);
        Md5Update(&context, whole.data(), whole.size());
        Md5Final(expected, &context);
        for (size_t piece : {1u, 3u, 63u, 64u, 65u}) {
            // Md5Final wipes the context, so each round must start it again.
            Md5Init(&context);
            for (size_t at = 0; at < length; at += piece)
                Md5Update(&context, whole.data() + at, std::min(piece, length - at));
            unsigned char digest[16];
            Md5Final(digest, &context);
            EXPECT_EQ(std::memcmp(digest, expected, 16), 0) << length << " in pieces of " << piece;
            // The final step leaves nothing of the state behind.
            Md5Context zero;
            std::memset(&zero, 0, sizeof zero);
            EXPECT_EQ(std::memcmp(&context, &zero, sizeof zero), 0);
        }
    }
}

TEST(HmacMd5, Rfc2104VectorsAndKeyLengths) {
    EXPECT_EQ(Hmac("Hi There", std::string(16, '\x0b')), "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(Hmac("what do ya want for nothing?", "Jefe"), "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(Hmac(std::string(50, '\xdd'), std::string(16, '\xaa')),
              "56be34521d144c88dbb8c733f0e8b3f6");
    EXPECT_EQ(Hmac("Test Using Larger Than Block-Size Key - Hash Key First",
                   std::string(80, '\xaa')),
              "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");

    // Keys at the block boundary; the digests come from Python's hmac module.
    std::string key65;
    for (int i = 0; i < 65; ++i) key65 += static_cast<char>(i);
    const std::string text = "what do ya want for nothing?";
    // 64 bytes is the longest key used as it stands; with a 65th byte HMAC hashes the key first.
    EXPECT_EQ(Hmac(text, key65.substr(0, 64)), "1febc4e155fc69ff7ca35fcbed89172c");
    EXPECT_EQ(Hmac(text, key65), "3905b35703e1fe735aa3d5e875926876");
    EXPECT_EQ(Hmac("", ""), "74e6f7298a9c2d168935f58c001bad88");
}

}  // namespace
