// What the commands that talk to a server share: the dialogue trace of
// -v/--verbose, the password of --user, and the explanations that the tool
// adds to the engine's error texts (which stay as the engine writes them).
#ifndef PELKO_CLI_SESSION_OPTIONS_H
#define PELKO_CLI_SESSION_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace pelko::cli {

// -v or --verbose.
bool IsVerboseOption(const char* argument);
// An argument that looks like an option ("-x", "--x"; "-" alone is none).
bool LooksLikeOption(const char* argument);

// Shows the dialogue of this thread's connections on standard error, as
// "> " sent and "< " received lines; the engine masks passwords.
void TraceDialogue();
// A "* " line of the trace (what the tool is about to do).
void TraceNote(const std::string& text);

// The password for --user: the option's value, else the environment
// variable's (an empty value counts as given); nullptr when neither is set.
const char* ChoosePassword(const char* option, const char* variable);
// The usage text for --user without either.
std::string NoPasswordText(const char* option, const char* variable);

// The secret of a log-in into `secret`: with --token-file FILE (`tokenFile`
// not empty) the file's first line without its line end, an OAuth 2.0
// access token that thus stays out of the process list; else
// ChoosePassword(option, variable).  0 when there is one; 1 when the file
// cannot be read or holds no token (the reason printed after `tool`); 2
// when nothing gives one (the usage text in `why`).
int LoginSecret(const char* tool, const std::string& tokenFile, const char* option, const char* variable,
                std::string& secret, std::string& why);
// Overwrites a secret before its memory is released.
void WipeSecret(std::string& secret);

// Where a command connects, for its explanations: the server field
// [HELO-NAME/]HOST[:PORT[:TIMEOUT]] with the command's defaults.
struct ServerTarget {
    std::string host;
    int port = 0;
    int timeoutSeconds = 0;
    // "host:port", an IPv6 address in brackets: "[::1]:25".
    std::string Shown() const;
};
// The server of an engine server field.  A TLS word at its end (":tls",
// ":starttls", or after a tab) is no port or time-out: it is left out, and
// "tls" makes `implicitTlsPort` (when given) the default port.
ServerTarget ParseServerTarget(const std::string& field, int defaultPort, int defaultTimeout,
                               int implicitTlsPort = 0);
// HOST[:PORT] of pelko ftp, HOST an IPv6 address in brackets ("[::1]:21"):
// `host` without brackets, `port` when given.  Empty, or the usage error.
std::string SplitHostAndPort(const std::string& field, std::string& host, int& port);

// What a transport result of connecting means for a person ("connection
// refused by 127.0.0.1:1"); empty for 0.
std::string ExplainConnectResult(int result, const ServerTarget& target);
// The explanation to add to the error text of the engine entry that just
// returned on this thread, from the kind of its failure (PLastFailure): a
// connection not made (ExplainConnectResult), a server that did not answer
// within the time-out, one that closed the connection.  Empty for other
// failures, whose text says enough.
std::string ExplainEngineError(const ServerTarget& target);
// `text` with the explanation added in parentheses, if there is one.
std::string WithExplanation(std::string text, const std::string& why);

// The options of the commands that receive mail (pelko pop3, pelko imap):
// --server, --user, --password (else the environment variable),
// --mechanism, --token-file, --raw, --no-progress, -v and the TLS options;
// the other words in `args`.
struct ReceiveOptions {
    std::string server;  // with the TLS options' last field
    const char* user = nullptr;
    const char* mechanism = nullptr;
    std::string secret;  // the password, or the token of --token-file
    bool raw = false;
    bool progress = true;
    bool verbose = false;
    std::vector<const char*> args;
    ~ReceiveOptions() { WipeSecret(secret); }
    // The engine's user field: the name, and the mechanism after a tab.
    std::string UserField() const;
};
// 0 when taken; 1 when the token file failed (the reason printed after
// `tool`); 2 for a usage error (the text in `why`).
int TakeReceiveOptions(int argc, char** argv, const char* tool, const char* passwordVariable, ReceiveOptions& out,
                       std::string& why);

}  // namespace pelko::cli

#endif
