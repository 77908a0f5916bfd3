// Fuzzes the SMTP request grammar: the recipient field scan, the server
// field and the content-type option, and the address texts the dialogue
// derives from an entry, and what comes from the server during the
// opening: an EHLO reply line for the capability record, a SASL challenge
// for the OAuth status.  Input: NUL-separated fields (recipients, server,
// content-type option, server line).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sasl/sasl_client.h"
#include "smtp/mail_composer.h"
#include "smtp/send_request.h"
#include "smtp/smtp_dialogue.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool HasControlByte(const char* text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) < 32 || *text == 127) return true;
    return false;
}

// No CR or LF of the caller's text may end a line: every line break is a
// CR LF followed by a blank (the fold of encoded words).
void CheckHeadText(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') Check(p > text && p[-1] == '\r');
        if (*p == '\r') Check(p[1] == '\n' && (p[2] == ' ' || p[2] == '\t'));
    }
}

void FuzzRecipients(const char* to) {
    pelko::RecipientList list;
    char error[pelko::kErrorTextMax + 1 + 8];
    std::memset(error, 0x5A, sizeof error);
    if (pelko::ScanRecipientField(to, list, error) == 0) {
        size_t length = strnlen(error, pelko::kErrorTextMax + 1);
        Check(length > 0 && length <= pelko::kErrorTextMax);
        for (size_t i = pelko::kErrorTextMax + 1; i < sizeof error; ++i) Check(error[i] == 0x5A);
        return;
    }
    Check(!list.texts.empty() && list.texts.size() == list.kinds.size());
    Check(list.texts.size() <= static_cast<size_t>(pelko::kMaxSendEntries));
    pelko::MailComposer composer;
    for (size_t i = 0; i < list.texts.size(); ++i) {
        const std::string& text = list.texts[i];
        Check(list.kinds[i] >= pelko::KIND_TO && list.kinds[i] <= pelko::KIND_TO_SHOWN);
        Check(!text.empty());
        char* encoded = composer.EncodeAddress(text.c_str());
        CheckHeadText(encoded);
        delete[] encoded;
        // The envelope address cut into the dialogue's buffers.
        char address[600];
        pelko::SmtpAddressPart(text.c_str(), address, sizeof address);
        Check(strnlen(address, sizeof address) < sizeof address);
        char small[8];
        pelko::SmtpAddressPart(text.c_str(), small, sizeof small);
        Check(strnlen(small, sizeof small) < sizeof small);
    }
}

void FuzzServer(const char* server) {
    pelko::SmtpServerField field;
    std::memset(&field, 0x5A, sizeof field);
    int rc = pelko::ParseSmtpServer(server, &field);
    Check(rc == 0 || rc == 1);
    if (rc == 0) {
        Check(field.port >= 1 && field.port <= 65535);
        Check(strnlen(field.host, sizeof field.host) < sizeof field.host);
        Check(strnlen(field.helo, sizeof field.helo) < sizeof field.helo);
    }
}

void FuzzContentType(const char* option) {
    pelko::MailComposer composer;
    if (composer.SetContentType(option) == 0) {
        Check(composer.ComposeError()[0] != '\0');
        return;
    }
    Check(strnlen(composer.ContentType, sizeof composer.ContentType) < sizeof composer.ContentType);
    Check(strnlen(composer.Charset, sizeof composer.Charset) < sizeof composer.Charset);
    Check(!HasControlByte(composer.ContentType) && !HasControlByte(composer.Charset));
    // "=?" charset "?B?": a '?' of the charset would end the word early.
    int marks = 0;
    for (const char* p = composer.WordPrefix; *p; ++p) marks += *p == '?';
    Check(marks == 3);
}

// A server's line: as an EHLO reply line it fills the record within its
// bounds; as a challenge its status is short and printable.
void FuzzServerLine(const char* line) {
    pelko::SmtpCapabilities capabilities;
    capabilities.ReadLine(line);
    capabilities.ReadLine(line);
    Check(capabilities.auth.size() <= 2048);
    Check(capabilities.sizeLimit >= 0);
    const std::string status = pelko::sasl::OAuthErrorStatus(line);
    Check(status.size() <= 64);
    for (char c : status) Check(c >= 0x20 && c <= 0x7e);
    pelko::sasl::Client client(pelko::sasl::Mechanism::OAuthBearer, "u", "t");
    client.Answer("");
    Check(client.Answer(line) == "AQ==");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = input.find('\0', at);
        if (end == std::string::npos) end = input.size();
        fields.push_back(input.substr(at, end - at));
        at = end < input.size() ? end + 1 : end;
    }
    FuzzRecipients(fields[0].c_str());
    FuzzServer(fields[1].c_str());
    FuzzContentType(fields[2].c_str());
    FuzzServerLine(fields[3].c_str());
    return 0;
}
