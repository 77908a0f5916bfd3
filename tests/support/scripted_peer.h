// A small scripted TCP peer on 127.0.0.1 (or ::1) for exact dialogue cases that no
// real server produces.  It runs on its own thread, accepts connections one
// after another, and plays each connection's script: send bytes, expect a
// line, pause, or close.  Every wait is bounded, so a test can never hang.
#ifndef PELKO_TESTS_SCRIPTED_PEER_H
#define PELKO_TESTS_SCRIPTED_PEER_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelko::test {

struct PeerStep {
    enum Kind { Send, Expect, ReadLine, Pause, Close, ReadAll, Repeat } kind;
    std::string text;  // Send, Repeat: bytes; Expect: required line prefix
    int ms = 0;        // Pause: milliseconds; ReadAll, Repeat: time limit
    int gapMs = 0;     // Repeat: pause between two sends
};

// Script builders.
inline PeerStep Send(std::string bytes) { return {PeerStep::Send, std::move(bytes), 0}; }
// Reads one line (up to LF, the line end removed) and records it; the
// script fails when it does not start with `prefix`.
inline PeerStep Expect(std::string prefix) { return {PeerStep::Expect, std::move(prefix), 0}; }
// Reads and records one line whatever it holds.
inline PeerStep ReadLine() { return {PeerStep::ReadLine, "", 0}; }
inline PeerStep Pause(int ms) { return {PeerStep::Pause, "", ms}; }
inline PeerStep Close() { return {PeerStep::Close, "", 0}; }
// Reads until the client closes or `ms` pass; the bytes are recorded.
inline PeerStep ReadAll(int ms) { return {PeerStep::ReadAll, "", ms}; }
// Sends `bytes` again and again, `gapMs` apart (0: at full speed), until the
// client closes or `ms` pass: a hostile peer that trickles or floods.
inline PeerStep Repeat(std::string bytes, int gapMs, int ms) {
    return {PeerStep::Repeat, std::move(bytes), ms, gapMs};
}

// A loopback port on which nothing listens (it was bound a moment ago and
// released), for refused-connection cases.
int UnusedLoopbackPort();
// True when this machine has the IPv6 loopback ::1 (a socket binds there);
// IPv6 tests skip with a message otherwise.
bool Ipv6LoopbackAvailable();

class ScriptedPeer {
public:
    // One script per connection to accept; the peer stops after the last.
    // With `ipv6` it listens on ::1 instead of 127.0.0.1 (port() is 0 when
    // the machine has no IPv6 loopback).
    explicit ScriptedPeer(std::vector<std::vector<PeerStep>> scripts, int timeoutMs = 5000, bool ipv6 = false);
    // A peer for a single connection.
    explicit ScriptedPeer(std::vector<PeerStep> script, int timeoutMs = 5000, bool ipv6 = false);
    // A peer whose connection is handled by a function of the socket.
    explicit ScriptedPeer(std::function<void(int fd)> handler);
    // A peer that hands up to `connections` connections, one after another,
    // to `handler` with their numbers (0, 1, ...), until Stop() or until
    // `timeoutMs` have passed since its start.
    ScriptedPeer(std::function<void(int fd, int connection)> handler, int connections, int timeoutMs);
    ~ScriptedPeer();

    int port() const { return port_; }
    // Waits for the scripts to finish (bounded by the time-out).
    void Join();
    // Lines read by Expect and ReadLine, in order, across connections.
    std::vector<std::string> Lines();
    // Every byte received.
    std::string Received();
    // Empty when every step went as scripted, else what went wrong.
    std::string Failure();

    // Accepts no further connection; handlers read Stopping() to end theirs.
    void Stop() { stop_ = true; }
    bool Stopping() const { return stop_; }

    // Helpers for handler functions.
    static bool SendAll(int fd, const std::string& bytes);
    // Appends what arrives within timeoutMs to `pending`: 1 when bytes came,
    // 0 when none did, -1 when the connection closed.
    static int ReceiveInto(int fd, std::string& pending, int timeoutMs);
    // Reads one line ending in LF within timeoutMs; false on close or time-out.
    static bool ReadLineFrom(int fd, std::string& line, std::string& pending, int timeoutMs);

private:
    void Run();
    void RunHandler();
    void Fail(const std::string& why);

    int listenFd_ = -1;
    int port_ = 0;
    int timeoutMs_;
    std::vector<std::vector<PeerStep>> scripts_;
    std::function<void(int, int)> handler_;
    int handlerConnections_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::string received_;
    std::string failure_;
};

}  // namespace pelko::test

#endif
