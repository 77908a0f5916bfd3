// The name rule of the Windows TLS session against a certificate made now
// with openssl: host names against the subjectAltName DNS entries (a
// leading "*." matches one label, below two labels or more), addresses of
// either family against its iPAddress entries, the common name never.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "net/win32/certificate_check.h"
#include "support/peers.h"

namespace {

using pelko::test::MakeTempFolder;
using pelko::test::ReadFileBytes;
using pelko::test::RunCommand;

TEST(CertificateNames, DnsAndAddressEntriesOnly) {
    const std::string dir = MakeTempFolder("certificate-names");
    ASSERT_EQ(RunCommand("cd '" + dir + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                         "-keyout k.pem -subj /CN=common.test -days 1 -outform DER -out c.der "
                         "-addext 'subjectAltName=DNS:*.example.org,DNS:*.org,DNS:Exact.Test,DNS:a*.wild.test,"
                         "IP:10.1.2.3,IP:::1' 2>/dev/null"),
              0);
    const std::string der = ReadFileBytes(dir + "/c.der");
    ASSERT_FALSE(der.empty());
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()));
    ASSERT_NE(certificate, nullptr);
    const struct {
        const char* server;
        bool named;
    } cases[] = {
        {"mail.example.org", true},    {"MAIL.Example.ORG", true},  {"example.org", false},
        {"a.b.example.org", false},    {"x.org", false},            {"exact.test", true},
        {"exact.test.", true},         {"other.test", false},       {"common.test", false},
        {"abc.wild.test", false},      {"10.1.2.3", true},          {"10.1.2.4", false},
        {"::1", true},                 {"[::1]", true},             {"::2", false},
        {"3.2.1.10", false},
    };
    for (const auto& c : cases) {
        pelko::net::win32::ServerIdentity identity;
        ASSERT_TRUE(pelko::net::win32::ReadServerIdentity(c.server, &identity)) << c.server;
        EXPECT_EQ(pelko::net::win32::CertificateNames(certificate, identity), c.named) << c.server;
    }
    CertFreeCertificateContext(certificate);
    // A dotted text that is no address names nothing that could be checked.
    pelko::net::win32::ServerIdentity identity;
    for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", ""})
        EXPECT_FALSE(pelko::net::win32::ReadServerIdentity(bad, &identity)) << bad;
}

}  // namespace
