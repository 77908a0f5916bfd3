// The SASL layer without a connection: mechanism names in any case, server
// lists, the exact initial responses and answers of each mechanism (the
// bearer ones checked against the bytes real servers take), and the status
// decoded from an OAuth error challenge.
#include <gtest/gtest.h>

#include <string>

#include "codec/base64.h"
#include "sasl/sasl_client.h"
#include "sasl/sasl_mechanism.h"

namespace {

using pelko::sasl::Client;
using pelko::sasl::Mechanism;

std::string B64(const std::string& bytes) { return pelko::sasl::EncodeLine(bytes.data(), bytes.size(), 1 << 20); }

TEST(SaslMechanism, NamesInAnyCaseAndServerLists) {
    struct Case {
        const char* word;
        Mechanism mechanism;
    } cases[] = {{"login", Mechanism::Login},       {"PLAIN", Mechanism::Plain},
                 {"Cram-MD5", Mechanism::CramMd5},  {"xoauth2", Mechanism::XOAuth2},
                 {"OAuthBearer", Mechanism::OAuthBearer}, {"digest-md5", Mechanism::Unknown},
                 {"", Mechanism::Unknown},          {"plain ", Mechanism::Unknown}};
    for (const Case& c : cases) EXPECT_EQ(pelko::sasl::ParseMechanism(c.word), c.mechanism) << c.word;
    EXPECT_STREQ(pelko::sasl::MechanismName(Mechanism::OAuthBearer), "OAUTHBEARER");
    EXPECT_STREQ(pelko::sasl::MechanismName(Mechanism::Unknown), "");

    const char* list = "PLAIN LOGIN\txoauth2";
    EXPECT_TRUE(pelko::sasl::Offers(list, Mechanism::XOAuth2));
    EXPECT_TRUE(pelko::sasl::Offers(list, Mechanism::Login));
    EXPECT_FALSE(pelko::sasl::Offers(list, Mechanism::OAuthBearer));
    EXPECT_FALSE(pelko::sasl::Offers("PLAINX XOAUTH", Mechanism::Plain));
    EXPECT_FALSE(pelko::sasl::Offers(nullptr, Mechanism::Plain));
}

TEST(SaslClient, PasswordMechanismsKeepTheirExchanges) {
    Client login(Mechanism::Login, "U", "P");
    EXPECT_FALSE(login.HasInitialResponse());
    EXPECT_EQ(login.Answer("VXNlcm5hbWU6"), B64("U"));
    EXPECT_EQ(login.Answer("UGFzc3dvcmQ6"), B64("P"));

    Client plain(Mechanism::Plain, "U", "P:x");
    EXPECT_TRUE(plain.HasInitialResponse());
    EXPECT_EQ(plain.TakeInitialResponse(), B64(std::string("U\0U\0P:x", 7)));
    EXPECT_EQ(plain.Answer(""), B64(std::string("U\0U\0P:x", 7)));  // asked again: the same

    // RFC 2195's example.
    Client cram(Mechanism::CramMd5, "tim", "tanstaaftanstaaf");
    EXPECT_EQ(cram.Answer("PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+"),
              "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");

    // A user name whose Base64 form would not fit goes out as the empty line.
    Client huge(Mechanism::Login, std::string(4000, 'u'), "P");
    EXPECT_EQ(huge.Answer(""), "");
}

TEST(SaslClient, BearerResponsesAndErrorChallenges) {
    // The bytes Postfix and Dovecot were seen to accept for alice's token.
    Client xoauth(Mechanism::XOAuth2, "alice", "tok-alice-valid");
    EXPECT_EQ(xoauth.TakeInitialResponse(), "dXNlcj1hbGljZQFhdXRoPUJlYXJlciB0b2stYWxpY2UtdmFsaWQBAQ==");
    EXPECT_EQ(xoauth.Answer("eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJtYWlsIn0="), "");
    EXPECT_EQ(xoauth.OAuthStatus(), "401");

    Client bearer(Mechanism::OAuthBearer, "alice", "tok-alice-valid");
    EXPECT_EQ(bearer.InitialResponseLength(), 56u);
    // Withheld initial response: the empty challenge gets it.
    EXPECT_EQ(bearer.Answer(""), "bixhPWFsaWNlLAFhdXRoPUJlYXJlciB0b2stYWxpY2UtdmFsaWQBAQ==");
    EXPECT_EQ(bearer.OAuthStatus(), "");
    EXPECT_EQ(bearer.Answer("eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0="), "AQ==");
    EXPECT_EQ(bearer.OAuthStatus(), "invalid_token");

    // A token of a few KB is carried whole.
    Client big(Mechanism::XOAuth2, "u", std::string(3000, 't'));
    EXPECT_GT(big.InitialResponseLength(), 4000u);
}

TEST(SaslClient, ErrorStatusDecoding) {
    struct Case {
        std::string json;
        const char* status;
    } cases[] = {
        {R"({"status":"invalid_token"})", "invalid_token"},
        {R"( { "scope" : "mail", "status" : "insufficient_scope" } )", "insufficient_scope"},
        {R"({"status":401})", "401"},
        {R"({"status":"bad\u0001"})", ""},  // an escape is not shown
        {R"({"status":"unterminated)", ""},
        {R"(["status","x"])", ""},
        {"not json", ""},
        {std::string(R"({"status":")") + std::string(200, 'a') + "\"}", ""},  // longer than 64
    };
    for (const Case& c : cases)
        EXPECT_EQ(pelko::sasl::OAuthErrorStatus(B64(c.json).c_str()), c.status) << c.json;
    EXPECT_EQ(pelko::sasl::OAuthErrorStatus("!!!"), "");
    EXPECT_EQ(pelko::sasl::OAuthErrorStatus(nullptr), "");
}

}  // namespace
