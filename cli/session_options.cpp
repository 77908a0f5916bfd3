/*
 * Turns the command line of a mailbox command into settings for the engine, and engine failures
 * into readable text. TakeReceiveOptions collects the options, gets the secret through LoginSecret
 * and builds the server field last. ParseServerTarget reads such a field again to get host, port
 * and time-out, which the Explain functions quote in messages. The parsing functions print little
 * themselves: they mostly hand a reason back to the caller, with 2 for a usage error and 1 for a
 * failure already reported.
 */
#include "cli/session_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/terminal_text.h"
#include "cli/tls_options.h"
#include "pelko.h"

namespace pelko::cli {

bool IsVerboseOption(const char* argument) {
    return !std::strcmp(argument, "-v") || !std::strcmp(argument, "--verbose");
}

// A lone "-" is an ordinary argument, and so is an empty string, whose first character is already
// the terminator.
bool LooksLikeOption(const char* argument) { return argument[0] == '-' && argument[1] != '\0'; }

namespace {

void ShowTraceLine(void*, int direction, const char* text, int length) {
    std::string line(1, static_cast<char>(direction));
    line += ' ';
    // Copied by length, so the text need not end in a zero byte.
    line.append(text, static_cast<size_t>(length));
    // Server text may hold control bytes; CR in a line is shown as such too.
    line = ForTerminal(line, stderr);
    // Added after the filter, so that this line end is written as it is.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void TraceDialogue() { PSetDialogueHook(&ShowTraceLine, nullptr); }

void TraceNote(const std::string& text) { std::fprintf(stderr, "* %s\n", text.c_str()); }

// The option wins over the environment variable, even when it is empty; null means that neither
// was given. A value from the environment is returned in a static string that the next such call
// overwrites.
const char* ChoosePassword(const char* option, const char* variable) {
    if (option != nullptr) return option;
    const char* value = std::getenv(variable);
    if (value == nullptr) return nullptr;
    // A copy: a later change of the environment (--ca-file sets
    // PELKO_CA_FILE) may move the strings getenv pointed into, as the
    // Windows C library does.
    static std::string kept;
    kept = value;
    return kept.c_str();
}

// A null option leaves out the "give ... or" part, for a command that takes its password from the
// environment but has no option for it.
std::string NoPasswordText(const char* option, const char* variable) {
    std::string text = "--user needs a password: ";
    if (option != nullptr) text += std::string("give ") + option + " or ";
    return text + "set " + variable;
}

// Returns 0 with secret filled, 1 when the token file failed and the message is already printed,
// or 2 with the reason in why. A token file takes precedence over both the option and the
// variable. An empty password is accepted; only a missing one gives 2.
int LoginSecret(const char* tool, const std::string& tokenFile, const char* option, const char* variable,
                std::string& secret, std::string& why) {
    if (!tokenFile.empty()) {
        std::string text;
        if (!ReadWholeFile(tokenFile, text)) {
            std::fprintf(stderr, "%s: cannot read %s\n", tool, tokenFile.c_str());
            return 1;
        }
        // "abc\r\n" gives "abc"; a file without a line end is taken whole. A file that starts with
        // an empty line is refused below.
        secret = text.substr(0, text.find_first_of("\r\n"));
        // The whole file was read, so its text is wiped before either return.
        WipeSecret(text);
        if (secret.empty()) {
            std::fprintf(stderr, "%s: %s holds no token on its first line\n", tool, tokenFile.c_str());
            return 1;
        }
        return 0;
    }
    const char* chosen = ChoosePassword(option, variable);
    if (chosen == nullptr) {
        why = NoPasswordText(option, variable);
        return 2;
    }
    secret = chosen;
    return 0;
}

// Writing through a volatile pointer keeps the compiler from dropping the stores as useless. The
// length does not change: the string holds zero bytes afterwards and is not empty.
void WipeSecret(std::string& secret) {
    volatile char* p = secret.empty() ? nullptr : &secret[0];
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

// Takes "mx/[::1]:2525:30:starttls" apart from the outside in: the TLS word goes first, then
// "mx/", leaving host "::1", port 2525 and time-out 30. Parts left out keep the defaults.
ServerTarget ParseServerTarget(const std::string& field, int defaultPort, int defaultTimeout,
                               int implicitTlsPort) {
    ServerTarget target;
    target.port = defaultPort;
    target.timeoutSeconds = defaultTimeout;
    std::string rest = field;
    const size_t word = rest.find_last_of(":\t");
    // A ']' after the last colon means that the colon belongs to a bracketed address, as in
    // "[::1]", and starts no TLS word.
    if (word != std::string::npos && rest.find(']', word) == std::string::npos) {
        std::string tail = rest.substr(word + 1);
        for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == "tls" || tail == "starttls") {
            // Changes only the default, since a port in the field is read later and wins: with 995
            // as the implicit port, "host:tls" gives 995 and "host:2110:tls" gives 2110.
            if (tail == "tls" && implicitTlsPort > 0) target.port = implicitTlsPort;
            rest.erase(word);
        }
    }
    size_t slash = rest.find('/');
    if (slash != std::string::npos) rest.erase(0, slash + 1);
    size_t colon = rest.find(':');
    target.host = rest.substr(0, colon);
    // "[IPv6 address]" keeps its colons; the port follows the ']'.
    size_t close = rest.find(']');
    if (rest[0] == '[' && close != std::string::npos) {
        target.host = rest.substr(1, close - 1);
        // When ']' ends the text, close + 1 equals its length; compare allows that position and
        // finds no colon there.
        colon = rest.compare(close + 1, 1, ":") == 0 ? close + 1 : std::string::npos;
    }
    if (colon != std::string::npos) {
        std::string after = rest.substr(colon + 1);
        size_t second = after.find(':');
        // An empty port keeps the default: "host::30" sets only the time-out.
        if (second != 0) target.port = std::atoi(after.substr(0, second).c_str());
        if (second != std::string::npos && second + 1 < after.size())
            target.timeoutSeconds = std::atoi(after.c_str() + second + 1);
    }
    return target;
}

std::string ServerTarget::Shown() const {
    // Brackets keep the port apart from an IPv6 address: "::1" with port 110 is shown as
    // "[::1]:110".
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shownHost + ":" + std::to_string(port);
}

// Returns an empty string on success, else the reason. Without a port in the field, port is left
// alone, so the caller can set a default beforehand.
std::string SplitHostAndPort(const std::string& field, std::string& host, int& port) {
    host = field;
    size_t colon = field.rfind(':');
    if (!field.empty() && field[0] == '[') {
        size_t close = field.find(']');
        if (close == std::string::npos) return "the IPv6 address of --server has no closing ']'";
        host = field.substr(1, close - 1);
        if (host.find(':') == std::string::npos) return "--server [ADDRESS] takes an IPv6 address";
        // Must return here: colon still points into the address and would be taken for the start
        // of a port.
        if (close + 1 == field.size()) return "";
        if (field[close + 1] != ':') return "--server [ADDRESS] is followed by :PORT or nothing";
        colon = close + 1;
    } else if (colon != std::string::npos && field.find(':') != colon) {
        return "an IPv6 address in --server needs brackets: [ADDRESS]:PORT";
    } else if (colon != std::string::npos) {
        host = field.substr(0, colon);
    }
    if (colon == std::string::npos) return "";
    port = std::atoi(field.c_str() + colon + 1);
    // Also catches an empty port or one that is no number, because atoi gives 0 for both.
    if (port <= 0 || port > 65535) return "the port must be 1 to 65535";
    return "";
}

// Result 0 gives an empty text, which WithExplanation takes as nothing to add. A code not listed
// here is shown by its number.
std::string ExplainConnectResult(int result, const ServerTarget& target) {
    const std::string where = target.Shown();
    switch (result) {
        case 0: return "";
        case PELKO_CONNECT_NO_SOCKET: return "no socket could be made for " + where;
        case PELKO_CONNECT_TIMED_OUT:
            return where + " did not answer within " + std::to_string(target.timeoutSeconds) + " s";
        case PELKO_CONNECT_LOOKUP_NOT_STARTED: return "the look-up of " + target.host + " could not be started";
        case 10013: return "access to " + where + " is not permitted";
        case 10049: return "the address of " + where + " is not usable";
        case 10050: return "the network is down";
        case 10051: return "network unreachable for " + where;
        case 10053:
        case 10054: return "connection reset by " + where;
        case 10060: return "connecting to " + where + " timed out";
        case 10061: return "connection refused by " + where;
        case 10064: return "host " + target.host + " is down";
        case 10065: return "no route to host " + target.host;
        case 11001: return "host " + target.host + " not found";
        case 11002: return "the look-up of " + target.host + " failed for now (try again)";
        case 11003: return "the look-up of " + target.host + " failed";
        case 11004: return "host " + target.host + " has no address";
        default: return "socket error " + std::to_string(result) + " connecting to " + where;
    }
}

// "POP3 error " with a reason becomes "POP3 error (reason)"; without a reason the text keeps its
// trailing blanks.
std::string WithExplanation(std::string text, const std::string& why) {
    if (why.empty()) return text;
    // "POP3 error " quotes an empty reply: its blank would stand doubled.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + " (" + why + ")";
}

std::string ExplainEngineError(const ServerTarget& target) {
    // The engine tells the kind of its last failure: neither its text nor
    // the time the session took is read to find it.
    int detail = 0;
    // Asks about the most recent failure, so this belongs right after the failed call, before
    // further engine calls. Only a connect failure uses detail; other kinds give an empty text.
    switch (PLastFailure(&detail)) {
        case PELKO_FAILURE_CONNECT: return ExplainConnectResult(detail, target);
        case PELKO_FAILURE_TIMED_OUT:
            return "the server " + target.Shown() + " did not answer within " +
                   std::to_string(target.timeoutSeconds) + " s";
        case PELKO_FAILURE_PEER_CLOSED:
            return "the server " + target.Shown() + " closed the connection without an answer";
        default: return "";
    }
}

// Returns 0 when everything is taken and 2 with the reason in why. A 1 comes from LoginSecret,
// which has then printed its own message. The user, mechanism and argument pointers refer to argv,
// which must outlive out.
int TakeReceiveOptions(int argc, char** argv, const char* tool, const char* passwordVariable, ReceiveOptions& out,
                       std::string& why) {
    const char* server = nullptr;
    const char* password = nullptr;
    const char* tokenFile = nullptr;
    TlsOptions tls;
    for (int i = 1; i < argc; ++i) {
        // Negative is a usage error, positive means the option was consumed, and 0 leaves the
        // argument to the tests below.
        int taken = TakeTlsOption(argc, argv, i, tls, why);
        if (taken < 0) return 2;
        if (taken > 0) continue;
        // Takes the next word whatever it looks like, so "--user -x" names the user "-x". It moves
        // i on, and the loop does not see the value again.
        auto value = [&](const char*& target, const char* option) {
            if (i + 1 >= argc) {
                why = std::string(option) + " needs a value";
                return false;
            }
            target = argv[++i];
            return true;
        };
        if (!std::strcmp(argv[i], "--server")) {
            if (!value(server, "--server")) return 2;
        } else if (!std::strcmp(argv[i], "--user")) {
            if (!value(out.user, "--user")) return 2;
        } else if (!std::strcmp(argv[i], "--password")) {
            if (!value(password, "--password")) return 2;
        } else if (!std::strcmp(argv[i], "--mechanism")) {
            if (!value(out.mechanism, "--mechanism")) return 2;
        } else if (!std::strcmp(argv[i], "--token-file")) {
            if (!value(tokenFile, "--token-file")) return 2;
        } else if (!std::strcmp(argv[i], "--raw")) {
            out.raw = true;
            UseRawEngine();  // the engine's own bytes
        } else if (!std::strcmp(argv[i], "--no-progress")) {
            out.progress = false;
        } else if (IsVerboseOption(argv[i])) {
            out.verbose = true;
        } else if (LooksLikeOption(argv[i])) {
            why = std::string("unknown option ") + argv[i];
            return 2;
        } else {
            out.args.push_back(argv[i]);
        }
    }
    if (server == nullptr || out.user == nullptr) {
        why = "--server and --user are required";
        return 2;
    }
    // UserField puts a tab between user and mechanism, so a tab inside either one would shift
    // where the engine sees the parts begin.
    if (std::strchr(out.user, '\t') != nullptr) {
        why = "the user name must not hold a tab";
        return 2;
    }
    if (out.mechanism != nullptr && std::strchr(out.mechanism, '\t') != nullptr) {
        why = "the mechanism must not hold a tab";
        return 2;
    }
    // Left until the other checks have passed, so a faulty command line ends before a token file
    // is read or a secret is held in memory.
    int got = LoginSecret(tool, tokenFile ? tokenFile : "", password, passwordVariable, out.secret, why);
    if (got != 0) return got;
    // Comes after the secret has been copied, because applying the options can change the
    // environment that the password may come from.
    ApplyTlsOptions(tls);
    out.server = ServerFieldWithTls(server, tls);
    return 0;
}

// User "bob" with mechanism "plain" gives "bob", a tab and "plain". The user must not be null,
// which TakeReceiveOptions ensures before it returns 0.
std::string ReceiveOptions::UserField() const {
    // The mechanism rides in the user field after a tab, as the engine takes it.
    return mechanism != nullptr ? std::string(user) + "\t" + mechanism : std::string(user);
}

}  // namespace pelko::cli
