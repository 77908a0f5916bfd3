/*
 * Plays the server side of an SMTP dialogue for tests. Serve runs on the peer's thread and cuts
 * its receive buffer into command lines or, after an accepted DATA, into mail bodies. Each of
 * these gets a reply from the test's function or, failing that, from Usual. What arrives is
 * recorded under mutex_, and the getters return copies under the same lock, so a test can look
 * while a dialogue is still running.
 */
#include "support/scripted_smtp.h"

#include <chrono>

namespace pelko::test {

namespace {

// How long one connection is served, and how long the server of several
// connections accepts them.
constexpr int kConnectionMs = 8000;
constexpr int kServerMs = 9000;

bool Begins(const std::string& line, const char* word) {
    // A line shorter than the word compares unequal: "EHL" does not begin with "EHLO".
    return line.compare(0, std::char_traits<char>::length(word), word) == 0;
}

}  // namespace

// A null answer stays null instead of being wrapped, because a wrapper would test as set in Serve
// and then throw on calling the empty function.
ScriptedSmtp::ScriptedSmtp(std::string greeting, Answer answer)
    : greeting_(std::move(greeting)),
      answer_(answer ? ConnectionAnswer([answer](int, const std::string& line) { return answer(line); }) : nullptr),
      peer_([this](int fd, int connection) { Serve(fd, connection); }, 1, kServerMs) {}

ScriptedSmtp::ScriptedSmtp(int connections, ConnectionAnswer answer, std::string greeting)
    : greeting_(std::move(greeting)),
      answer_(std::move(answer)),
      peer_([this](int fd, int connection) { Serve(fd, connection); }, connections, kServerMs) {}

ScriptedSmtp::~ScriptedSmtp() { peer_.Stop(); }

std::string ScriptedSmtp::Server(int timeout) const {
    return "client.test/127.0.0.1:" + std::to_string(port()) + ":" + std::to_string(timeout);
}

int ScriptedSmtp::Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(commands_.size());
}

std::vector<std::string> ScriptedSmtp::Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> all;
    for (const auto& connection : commands_) all.insert(all.end(), connection.begin(), connection.end());
    return all;
}

std::vector<std::string> ScriptedSmtp::Commands(int connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < static_cast<int>(commands_.size()) ? commands_[connection] : std::vector<std::string>{};
}

std::vector<std::string> ScriptedSmtp::Mails() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mails_;
}

std::vector<SmtpMail> ScriptedSmtp::Accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

std::vector<std::string> ScriptedSmtp::Chunks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
}

std::string ScriptedSmtp::Usual(const std::string& line) {
    if (Begins(line, "EHLO")) return "250-fake\r\n250-AUTH PLAIN LOGIN CRAM-MD5\r\n250 OK\r\n";
    if (line == "DATA") return "354 go ahead\r\n";
    if (line == "QUIT") return "221 bye\r\n";
    if (line == ".") return "250 2.0.0 queued\r\n";
    return "250 ok\r\n";
}

void ScriptedSmtp::Serve(int fd, int connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Connections are numbered from 0 and served one after another, so this new entry is
        // commands_[connection]. It counts in Connections() even if the client sends nothing.
        commands_.emplace_back();
    }
    ScriptedPeer::SendAll(fd, greeting_);
    std::string pending;
    bool inData = false;
    SmtpMail mail{connection, {}, {}};
    // One receive into `pending`, its bytes recorded as one chunk; false
    // when the client closed or the receive failed.
    auto receive = [&]() {
        const size_t before = pending.size();
        // A quiet 100 ms gives 0, which is no failure, so the loop can look at Stopping() and the
        // deadline again.
        if (ScriptedPeer::ReceiveInto(fd, pending, 100) < 0) return false;
        if (pending.size() > before) {
            std::lock_guard<std::mutex> lock(mutex_);
            chunks_.push_back(pending.substr(before));
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectionMs);
    while (!peer_.Stopping() && std::chrono::steady_clock::now() < deadline) {
        std::string line;
        if (inData) {
            size_t end = pending.find("\r\n.\r\n");
            if (end == std::string::npos) {
                if (!receive()) return;
                continue;
            }
            // For "Hi\r\n.\r\n" end is 2: the mail keeps the four bytes "Hi\r\n" and seven are
            // erased below, so commands sent right behind the dot stay in pending.
            mail.data = pending.substr(0, end + 2);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                mails_.push_back(mail.data);
            }
            pending.erase(0, end + 5);
            inData = false;
            line = ".";
        } else {
            size_t lf = pending.find('\n');
            if (lf == std::string::npos) {
                if (!receive()) return;
                continue;
            }
            line = pending.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, lf + 1);
            // The lock ends with this block, before answer_ runs, so an answer may call the
            // getters without deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            commands_[connection].push_back(line);
        }
        std::string reply = answer_ ? answer_(connection, line) : "";
        if (reply.empty()) reply = Usual(line);
        const bool dropAfter = Begins(reply, "close:");
        // A bare "close:" leaves an empty reply, whose reply[0] is the null character, so nothing
        // counts as accepted.
        if (dropAfter) reply.erase(0, 6);
        if (Begins(line, "RCPT TO:") && reply[0] == '2') mail.recipients.push_back(line.substr(9));
        // Recorded before the reply goes out, so a client that has seen the 2xx finds its mail in
        // Accepted().
        if (line == "." && reply[0] == '2') {
            std::lock_guard<std::mutex> lock(mutex_);
            accepted_.push_back(mail);
        }
        if (line == "." || Begins(line, "MAIL FROM:")) mail.recipients.clear();
        if (reply != "-" && !ScriptedPeer::SendAll(fd, reply)) return;
        if (dropAfter) return;
        // A refused DATA leaves the server reading command lines.
        if (line == "DATA" && Begins(reply, "354")) inData = true;
        if (line == "QUIT") return;
    }
}

}  // namespace pelko::test
