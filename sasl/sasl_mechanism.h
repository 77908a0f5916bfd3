// SASL mechanisms shared by every protocol that logs in with them (SMTP
// AUTH, POP3 AUTH, IMAP AUTHENTICATE): their names and the parsing of a
// caller's or a server's mechanism words.  Protocol-agnostic and free of
// I/O; the client's steps are in sasl/sasl_client.h.
//
// Names are compared without regard to ASCII case.  A protocol adapter
//   - parses the caller's word with ParseMechanism (an unknown word is the
//     adapter's own "type invalid" error, found before connecting);
//   - checks the server's list (the words after "AUTH" in an EHLO reply,
//     after "SASL" in a POP3 CAPA reply, the AUTH= capabilities of IMAP)
//     with Offers before it sends anything;
//   - writes MechanismName(m) as the command's mechanism word.
#ifndef PELKO_SASL_SASL_MECHANISM_H
#define PELKO_SASL_SASL_MECHANISM_H

#include <cstddef>

namespace pelko::sasl {

enum class Mechanism {
    Unknown,
    Login,        // "LOGIN": user name, then password, each after a challenge
    Plain,        // "PLAIN" (RFC 4616): authzid NUL authcid NUL password
    CramMd5,      // "CRAM-MD5" (RFC 2195): HMAC-MD5 of the server's challenge
    XOAuth2,      // "XOAUTH2": user=U ^A auth=Bearer TOKEN ^A ^A
    OAuthBearer,  // "OAUTHBEARER" (RFC 7628): n,a=U, ^A auth=Bearer TOKEN ^A ^A
};

// The mechanism named by `length` bytes of `name` ("login", "PLAIN",
// "Cram-MD5", "xoauth2", "OAuthBearer": any case); Unknown for any other
// word, the empty one included.
Mechanism ParseMechanism(const char* name, size_t length);
Mechanism ParseMechanism(const char* name);

// The mechanism's name as it goes on the wire ("LOGIN", "PLAIN",
// "CRAM-MD5", "XOAUTH2", "OAUTHBEARER"); "" for Unknown.
const char* MechanismName(Mechanism mechanism);

// True for the OAuth 2.0 mechanisms: the secret is a bearer token, and a
// refusal comes as an error challenge (see Client::Answer).
bool IsBearer(Mechanism mechanism);

// Whether a server's list of mechanism words, separated by blanks or tabs
// (any case), names `mechanism`.  A null list offers nothing.
bool Offers(const char* list, Mechanism mechanism);

}  // namespace pelko::sasl

#endif
