// SMTP AUTH: LOGIN, PLAIN and CRAM-MD5 exchanges over an open connection.
#include "smtp/smtp_auth.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "codec/base64.h"
#include "core/ascii.h"
#include "core/md5.h"
#include "smtp/smtp_dialogue.h"

namespace pelko {

namespace {

constexpr size_t kBase64Size = 4096;
constexpr int kReplyKept = 60;  // characters of a reply quoted in an error text

// Clears a buffer that held a secret before it goes out of scope.
void Wipe(void* data, size_t size) {
    // The volatile pointer makes each store count as an observable access, so the compiler may not
    // drop the loop as writes to memory that is never read again.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--) *p++ = 0;
}

// Base64 of `length` bytes as one line; an input too long for the buffer
// gives the empty line (the encoder refuses it).
void Encode64(const void* data, size_t length, char* out) {
    out[0] = 0;
    Base64Encoder encoder;
    if (length < kBase64Size) encoder.Encode(static_cast<int>(length), data, out, kBase64Size);
}

// Sends `text` followed by CR LF.
void SendLine(PSocket& connection, const char* prefix, const char* text) {
    std::string line(prefix);
    line += text;
    line += "\r\n";
    // The line goes out in a single write, and its length is taken from the string, so the copy of
    // the credentials in it can be cleared right after.
    connection.WriteString(line.data(), static_cast<int>(line.size()));
    Wipe(&line[0], line.size());
}

// Returns 0 so that a caller can end with "return Fail(...)". strnlen stops the quote at the
// reply's end or after 60 characters, whichever comes first.
int Fail(char* error, const char* prefix, const char* reply) {
    std::string text(prefix);
    text.append(reply, strnlen(reply, kReplyKept));
    SetErrorText(error, text.c_str());
    return 0;
}

// Three round trips: the command, the user name, the password. The text of each 334 prompt is not
// examined; the order alone decides what is sent.
int AuthLogin(PSocket& connection, const char* user, const char* password, char* error) {
    char reply[kReplySize];
    char encoded[kBase64Size];
    const char* kError = "AUTH LOGIN error ";
    SendLine(connection, "AUTH LOGIN", "");
    if (ExpectReply(connection, reply, 334) != 0) return Fail(error, kError, reply);
    Encode64(user, std::strlen(user), encoded);
    SendLine(connection, "", encoded);
    if (ExpectReply(connection, reply, 334) != 0) return Fail(error, kError, reply);
    Encode64(password, std::strlen(password), encoded);
    SendLine(connection, "", encoded);
    // Cleared before the last reply is read, so the accepting and the refusing path both leave no
    // password behind.
    Wipe(encoded, sizeof encoded);
    if (ExpectReply(connection, reply, 235) != 0) return Fail(error, kError, reply);
    return 1;
}

int AuthPlain(PSocket& connection, const char* user, const char* password, char* error) {
    char reply[kReplySize];
    char encoded[kBase64Size];
    const char* kError = "AUTH PLAIN error ";
    // Authorisation and authentication identity are both the user name.
    std::string message(user);
    // The zero bytes are part of the message, so its length must come from size(); strlen would
    // stop after the first name. User "ann" with password "pw" gives 3+1+3+1+2 = 10 bytes, or 16
    // Base64 characters.
    message += '\0';
    message += user;
    message += '\0';
    message += password;
    Encode64(message.data(), message.size(), encoded);
    Wipe(&message[0], message.size());
    SendLine(connection, "AUTH PLAIN ", encoded);
    int result = 1;
    if (ExpectReply(connection, reply, 235) != 0) {
        // A server that wants the credentials after an empty challenge.
        if (std::strncmp(reply, "334", 3) != 0) {
            result = Fail(error, kError, reply);
        } else {
            // The same encoded text again, this time without the command in front, which is why
            // the buffer may not be wiped earlier.
            SendLine(connection, "", encoded);
            if (ExpectReply(connection, reply, 235) != 0) result = Fail(error, kError, reply);
        }
    }
    Wipe(encoded, sizeof encoded);
    return result;
}

int AuthCramMd5(PSocket& connection, const char* user, const char* password, char* error) {
    char line[kReplySize];
    const char* kError = "AUTH CRAM-MD5 error ";
    SendLine(connection, "AUTH CRAM-MD5", "");
    line[0] = 0;
    // Read directly because ExpectReply cuts a reply at kErrorTextMax, which could shorten a
    // challenge. With the buffer emptied first, a missing reply fails the 334 test.
    connection.ReadString(line, kReplySize - 1);
    if (std::strncmp(line, "334", 3) != 0) return Fail(error, kError, line);
    const char* challenge = line + 4;
    // "334 " has four characters and carries no challenge; "334 P" has five and does.
    if (std::strlen(line) < 5) {
        // The challenge on a line of its own after a bare "334".
        line[0] = 0;
        connection.ReadString(line, kReplySize - 1);
        challenge = line;
    }
    while (*challenge == ' ') ++challenge;
    char answer[kCramMd5AnswerSize];
    CramMd5Response(challenge, user, password, answer);
    // An input that CramMd5Response refuses leaves the answer empty; a blank line is then sent and
    // the server's reply decides.
    SendLine(connection, "", answer);
    line[0] = 0;
    connection.ReadString(line, kReplySize - 1);
    if (std::strncmp(line, "235", 3) != 0) return Fail(error, kError, line);
    return 1;
}

}  // namespace

void CramMd5Response(const char* challenge, const char* user, const char* password, char* out) {
    out[0] = 0;
    size_t userLength = std::strlen(user);
    if (std::strlen(challenge) >= 512 || userLength > 511) return;
    char decoded[513];
    Base64Decoder decoder;
    int n = decoder.Decode(challenge, static_cast<int>(std::strlen(challenge)), decoded, 512);
    if (n < 0) n = 512;
    char digest[kMd5HexSize];
    HmacMd5Hex(decoded, static_cast<size_t>(n), password, std::strlen(password), digest);
    // Room for the longest accepted user name, 511 characters, with the blank and the digest. With
    // 32 hex digits that makes 544 characters, or 728 in Base64, which fits the 1024-byte answer.
    char text[512 + 1 + kMd5HexSize];
    std::snprintf(text, sizeof text, "%s %s", user, digest);
    Base64Encoder encoder;
    encoder.Encode(static_cast<int>(std::strlen(text)), text, out, static_cast<int>(kCramMd5AnswerSize));
}

int SmtpAuthenticate(PSocket& connection, const char* authentication, char* error) {
    std::string user(authentication);
    std::string password, mechanism;
    size_t colon = user.find(':');
    // "ann:pa:ss<TAB>plain" gives user "ann", password "pa:ss" and mechanism "plain". Without a
    // colon the whole text is the user name, the password stays empty and LOGIN is used.
    if (colon != std::string::npos) {
        password = user.substr(colon + 1);
        user.resize(colon);
    }
    size_t tab = password.find('\t');
    if (tab != std::string::npos) {
        mechanism = password.substr(tab + 1);
        password.resize(tab);
    }
    int result;
    if (mechanism.empty() || SameNoCase(mechanism, "login"))
        result = AuthLogin(connection, user.c_str(), password.c_str(), error);
    else if (SameNoCase(mechanism, "cram-md5"))
        result = AuthCramMd5(connection, user.c_str(), password.c_str(), error);
    else
        result = AuthPlain(connection, user.c_str(), password.c_str(), error);
    if (!password.empty()) Wipe(&password[0], password.size());
    return result;
}

}  // namespace pelko
