// A mailbox of its own on the real Dovecot POP3 server for one test: a user
// added to the server's password file while it runs, its maildir filled
// with tests/peers/pop3-put.sh, and the bytes a saved message must have.
#ifndef PELKO_TESTS_POP3_PEER_MAILBOX_H
#define PELKO_TESTS_POP3_PEER_MAILBOX_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "pop3_call.h"
#include "support/peers.h"

namespace pelko::test {

class PeerMailbox {
public:
    // Registers user "p3-TAG-PID" with its own password.
    explicit PeerMailbox(const std::string& tag)
        : user_("p3-" + tag + "-" + std::to_string(getpid())), password_("pw-" + tag + "-secret") {
        Register();
    }

    // Adds messages (LF or CRLF line ends) in this order.
    void Put(const std::vector<std::string>& messages) {
        std::string folder = MakeTempFolder("pop3-put-" + user_);
        std::string files;
        for (size_t i = 0; i < messages.size(); ++i) {
            std::string path = folder + "/m" + std::to_string(i);
            WriteFileBytes(path, messages[i]);
            files += " '" + path + "'";
        }
        std::string command = std::string(PELKO_SOURCE_DIR) + "/tests/peers/pop3-put.sh '" +
                              Peer("PEERS_DIR") + "' '" + user_ + "'" + files;
        ASSERT_EQ(RunCommand(command), 0) << command;
    }

    Pop3Call Call(const std::string& command, const char* folder = nullptr) const {
        return Call(command, folder, password_);
    }
    Pop3Call Call(const std::string& command, const char* folder, const std::string& passwordField) const {
        return CallPop3(Server(), user_, passwordField, command, folder);
    }

    std::string Server() const { return "127.0.0.1:" + Peer("POP3_PORT") + ":5"; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

private:
    void Register() {
        std::string path = Peer("PEERS_DIR") + "/dovecot/users";
        std::string line = user_ + ":{PLAIN}" + password_ + "::::::\n";
#ifdef _WIN32
        // Test programs run at the same time, each adding its users: the C
        // library's O_APPEND seeks and then writes, which lets two writers
        // overwrite each other; append-only access writes at the end in one
        // step.
        HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
        EXPECT_EQ(written, line.size());
        CloseHandle(file);
#else
        int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(fd);
#endif
        // The server looks at its password file at most once a second: the
        // new line is seen by the look-ups of the next second on.
        time_t changed = std::time(nullptr);
        for (int i = 0; i < 30 && std::time(nullptr) <= changed; ++i) usleep(50 * 1000);
    }

    std::string user_;
    std::string password_;
};

// What a saved message holds: the message as the server sends it (every
// line end CR LF), without the line end of its last line.
inline std::string SavedForm(const std::string& message) {
    std::string served;
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) served += '\r';
        served += message[i];
    }
    if (served.size() >= 2 && served.compare(served.size() - 2, 2, "\r\n") == 0) served.resize(served.size() - 2);
    return served;
}

// A plain test message, numbered, with lines that need dot-stuffing and a
// body of about `bodyBytes` bytes.
inline std::string NumberedMessage(int number, size_t bodyBytes = 200) {
    std::string m = "From: sender@example.com\nTo: box@example.com\nSubject: Message " + std::to_string(number) +
                    "\nDate: Sat, 3 Mar 2007 09:15:00 +0900\n\nBody of message " + std::to_string(number) +
                    "\n.leading dot\n..two dots\n.\n\xe6\x97\xa5\xe6\x9c\xac 8-bit text\n";
    while (m.size() < bodyBytes) m += "filler line " + std::to_string(m.size()) + " of the body text\n";
    return m + "Thanks\n";
}

}  // namespace pelko::test

#endif
