// The FTP control connection: log-in (direct or in stages), commands and
// their replies, multi-line replies, reconnecting and closing.  The control
// connection is the PSocket's own connection; every command and reply line
// goes to the connection log when one is open.
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "ftp/ftp_text.h"
#include "ftp/session_state.h"
#include "net/dialogue_trace.h"
#include "net/reply_deadline.h"
#include "net/socket_state.h"
#include "pelko.h"
#include "platform/socket_api.h"

namespace {

// Command lines are built in a buffer of this size: command, argument, CR LF
// and the terminating zero must fit.
constexpr size_t kCommandLineSize = 512;
// Reply lines are read with this maximum length (the buffer holds one more).
constexpr int kReplyLineMax = 4096;
// Lines of one reply.  The whole reply must come within the time-out, and a
// server that sends continuation lines at full speed is stopped here; a
// long STAT listing of a folder stays far below this.
constexpr int kReplyLinesMax = 100000;

// Copies `text` into a 64-byte member when it fits (shorter than 64).
void KeepIfShort(char (&member)[64], const char* text) {
    if (text != nullptr && std::strlen(text) < sizeof member) std::strcpy(member, text);
}

// The reply code that a line's first three characters form, or 0 when they
// are not three digits (such a line never carries a code).
int LineCode(const char* line) {
    for (int i = 0; i < 3; ++i)
        if (line[i] < '0' || line[i] > '9') return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool IsReplyCode(int code) { return code >= 100 && code <= 599; }

}  // namespace

int PSocket::Command(const char* command, const char* argument) {
    if (command == nullptr) command = "";
    if (argument == nullptr) argument = "";
    // "PASV" only switches the mode: each transfer asks for its own passive
    // address (see GetFTPPasvSocket).
    if (pelko::StartsNoCase(command, "PASV")) {
        passive = 1;
        return 2;
    }
    size_t commandLength = std::strlen(command);
    size_t argumentLength = std::strlen(argument);
    // A CR or LF would end the line early and let the rest run as a command
    // of its own; a line that does not fit would be cut.  Both are refused
    // before anything reaches the server.
    const char* refusal = nullptr;
    if (std::strpbrk(command, "\r\n") != nullptr || std::strpbrk(argument, "\r\n") != nullptr)
        refusal = "Command not sent: it holds a CR or LF";
    else if (commandLength + argumentLength + 3 > kCommandLineSize)
        refusal = "Command not sent: longer than 509 characters";
    if (refusal != nullptr) {
        std::snprintf(response, sizeof response, "%s\r\n", refusal);
        WriteLog(refusal);
        return 5;
    }
    char line[kCommandLineSize];
    std::memcpy(line, command, commandLength);
    std::memcpy(line + commandLength, argument, argumentLength);
    size_t length = commandLength + argumentLength;
    line[length++] = '\r';
    line[length++] = '\n';
    line[length] = '\0';
    WriteString(line, static_cast<int>(length));  // a failure shows in the reply read
    WriteLog(pelko::StartsNoCase(line, "PASS ") ? "PASS xxxxx" : line);
    return ReadDisplayLine();
}

int PSocket::ReadDisplayLine() {
    // One reply, all its lines.  The depth counts the lines read for this
    // reply (the line at depth 1 gives the reply its code); the loop stands
    // in for one nested call per line, so an endless reply cannot exhaust
    // the stack.
    if (replyDepth < 0) replyDepth = 0;
    if (replyDepth == 0) response[0] = '\0';
    int entryDepth = replyDepth;
    char line[kReplyLineMax + 1];
    // All lines of the reply arrive within one time-out, however slowly a
    // server sends them.
    pelko::net::ReplyDeadline deadline(*this);
    for (;;) {
        ++replyDepth;
        int rc = deadline.ReadLine(line, kReplyLineMax);
        if (rc != pelko::net::kTransportOk) {
            if (rc == pelko::net::kTransportTimedOut) {
                WriteLog("Timeout!");
            } else {
                char text[64];
                std::snprintf(text, sizeof text, "Winsock Error %d", rc);
                WriteLog(text);
            }
            replyDepth = 0;
            return rc;
        }
        size_t have = std::strlen(response);
        size_t lineLength = std::strlen(line);
        if (have + lineLength + 2 < sizeof response) {
            std::memcpy(response + have, line, lineLength);
            std::memcpy(response + have + lineLength, "\r\n", 3);
        }
        int code = LineCode(line);
        char fourth = lineLength > 3 ? line[3] : '\0';
        bool needsMore = !IsReplyCode(code) || fourth == '-';
        WriteLog(line);
        // After a time-out or a close by the peer the session is over: what
        // is still buffered counts as "service not available".
        if (abortState != pelko::net::kAbortNone) {
            ftpReplyCode = 421;
            code = 421;
            needsMore = false;
        }
        if (replyDepth == 1) {
            // The first line opens the reply.  Without a code of its own the
            // reply takes the code of its first numbered line, never the one
            // left by the previous reply.
            ftpReplyCode = IsReplyCode(code) ? code : 0;
        } else if (ftpReplyCode == 0 && IsReplyCode(code)) {
            ftpReplyCode = code;
        }
        bool readOn = needsMore || (ftpReplyCode > 0 && replyDepth > 1 && code != ftpReplyCode);
        if (!readOn) break;
        if (replyDepth - entryDepth >= kReplyLinesMax) {
            // Given up like a time-out: the rest of the reply may still be
            // coming, so the session is over and buffered lines count as 421.
            WriteLog("Reply too long");
            pelko::net::SetAbortState(*this, pelko::net::kAbortTimedOut);
            replyDepth = 0;
            return pelko::net::kTransportTimedOut;
        }
    }
    replyDepth = entryDepth;
    return IsReplyCode(ftpReplyCode) ? ftpReplyCode / 100 : 0;
}

int PSocket::FtpGreeting(const char* userName, const char* userPassword) {
    transferType = 'A';
    passive = 0;
    KeepIfShort(user, userName);
    KeepIfShort(password, userPassword);
    // FtpSecure has read the greeting already when it secured the session.
    if (!pelko::ftp::TakeGreetingRead(this) && ReadDisplayLine() != 2) return 1;
    pelko::ftp::KeepSessionState(this);
    ftpLoggedIn = 1;  // from here on, destruction ends the session with QUIT
    if (pelko::platform::SetOutOfBandInline(socketHandle, true) != 0) return -1;
    replyDepth = 0;
    return 0;
}

int PSocket::FtpUserPass(const char* userName, const char* userPassword) {
    int result = Command("USER ", userName);
    if (result == 3) {
        pelko::net::SecretLine secret(5);  // after "PASS "
        result = Command("PASS ", userPassword);
    }
    return result;
}

int PSocket::FtpConnect(const char* userName, const char* userPassword) {
    int rc = FtpGreeting(userName, userPassword);
    if (rc != 0) return rc;
    return FtpUserPass(userName, userPassword) == 2 ? 0 : 1;
}

int PSocket::FtpConnect2(const char* firstUser, const char* firstPassword, const char* command,
                         const char* userName, const char* userPassword) {
    int rc = FtpGreeting(userName, userPassword);
    if (rc != 0) return rc;
    if (firstUser != nullptr && *firstUser != '\0') {
        int result = FtpUserPass(firstUser, firstPassword);
        if (result != 2 && result != 3) return 1;
    }
    if (command != nullptr && *command != '\0') {
        int result = Command(command, "");
        if (result != 2 && result != 3) return 1;
    }
    return FtpUserPass(userName, userPassword) == 2 ? 0 : 1;
}

int PSocket::FtpCommand(const char* commandLine) { return Command(commandLine, ""); }

void PSocket::FtpClose() {
    Command("QUIT", "");
    ftpLoggedIn = 0;
    Close();
}

int PSocket::ReConnect() {
    // Opening the socket again empties host, user and password: keep copies.
    char savedHost[sizeof host];
    char savedUser[sizeof user];
    char savedPassword[sizeof password];
    std::memcpy(savedHost, host, sizeof host);
    std::memcpy(savedUser, user, sizeof user);
    std::memcpy(savedPassword, password, sizeof password);
    savedHost[sizeof host - 1] = savedUser[sizeof user - 1] = savedPassword[sizeof password - 1] = '\0';
    int savedPort = port;
    int savedTimeout = timeoutMs;
    // A session secured with TLS is secured again before the log-in.
    const int secured = pelko::ftp::SecuredMode(this);
    Close();
    WriteLog("reconnect");
    int rc = Connect(savedHost, savedPort, savedTimeout / 1000);
    if (rc == 0 && secured != 0) rc = FtpSecure(secured == 2 ? 1 : 0);
    if (rc == 0) rc = FtpConnect(savedUser, savedPassword);
    std::memset(savedPassword, 0, sizeof savedPassword);
    return rc;
}
