// A small scripted SMTP server on 127.0.0.1, for the exact exchanges that a
// real server does not produce on cue (a 501 to HELO, silence, a refusal in
// the middle of a group, a dropped connection).  It greets, answers each
// command line through the test's `answer` (an empty answer gives the usual
// reply, "-" no reply at all, "close:TEXT" sends TEXT and drops the
// connection; the reply to a mail's final dot is asked for with the line
// "."), collects each mail's DATA bytes up to its terminator, and records
// the commands of every connection.  Every wait is bounded.
#ifndef PELKO_TESTS_SCRIPTED_SMTP_H
#define PELKO_TESTS_SCRIPTED_SMTP_H

#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "support/scripted_peer.h"

namespace pelko::test {

// A mail the server accepted: the connection it came on (0, 1, ...), its
// accepted RCPT TO addresses and its DATA bytes.
struct SmtpMail {
    int connection;
    std::vector<std::string> recipients;
    std::string data;
};

class ScriptedSmtp {
public:
    using Answer = std::function<std::string(const std::string& line)>;
    using ConnectionAnswer = std::function<std::string(int connection, const std::string& line)>;
    static constexpr int kAnyConnections = std::numeric_limits<int>::max();
    static constexpr const char* kGreeting = "220 fake ESMTP\r\n";

    // One connection, greeted with `greeting` (empty: no greeting).
    explicit ScriptedSmtp(std::string greeting = kGreeting, Answer answer = nullptr);
    // Up to `connections` connections one after another, until the object
    // goes (or some seconds have passed).
    ScriptedSmtp(int connections, ConnectionAnswer answer, std::string greeting = kGreeting);
    ~ScriptedSmtp();
    ScriptedSmtp(const ScriptedSmtp&) = delete;
    ScriptedSmtp& operator=(const ScriptedSmtp&) = delete;

    int port() const { return peer_.port(); }
    // The server field for this server: "client.test/127.0.0.1:PORT:TIMEOUT".
    std::string Server(int timeout = 2) const;
    // Waits until the connections are served.
    void Join() { peer_.Join(); }
    int Connections();
    // Every command line, in order: of all connections, or of one.
    std::vector<std::string> Commands();
    std::vector<std::string> Commands(int connection);
    // The DATA bytes of every mail received (accepted or not), in order.
    std::vector<std::string> Mails();
    // The mails accepted, with their envelopes.
    std::vector<SmtpMail> Accepted();
    // The bytes of each receive, in order: what arrived in which packet.
    std::vector<std::string> Chunks();

private:
    static std::string Usual(const std::string& line);
    void Serve(int fd, int connection);

    std::string greeting_;
    ConnectionAnswer answer_;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> commands_;
    std::vector<std::string> mails_;
    std::vector<SmtpMail> accepted_;
    std::vector<std::string> chunks_;
    ScriptedPeer peer_;  // last: its thread starts once the rest is built
};

}  // namespace pelko::test

#endif
