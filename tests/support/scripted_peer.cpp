/*
 * Plays the server side of a TCP conversation on the loopback address, so that a test can drive a
 * client against exact replies, pauses and closes. Each constructor opens the listening socket and
 * then starts one thread, which serves its connections strictly one after another, either by
 * walking a list of steps or by calling a handler. Received text and the first failure are kept
 * under a mutex, so the test can read them while the thread runs. The results are complete only
 * after Join(), which waits for that thread.
 */
#include "support/scripted_peer.h"

#ifdef _WIN32
// The same scripted server over Windows Sockets (the Windows tests run it
// under Wine): the few calls whose names or types differ are mapped here.
#include <winsock2.h>
#include <ws2tcpip.h>
#define poll WSAPoll
// On POSIX this flag keeps a send to a closed connection from raising SIGPIPE, which would end the
// test program; Windows has no such signal, so no flag is needed.
#define MSG_NOSIGNAL 0
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>

namespace pelko::test {

namespace {
#ifdef _WIN32
int CloseFd(int fd) { return closesocket(static_cast<SOCKET>(fd)); }
// Windows Sockets must be started in every process that uses them; the
// engine's own start-up runs only when its DLL is loaded.
struct SocketStartup {
    SocketStartup() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
} gSocketStartup;
#else
int CloseFd(int fd) { return ::close(fd); }
#endif

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The zeroed address asks for port 0, so the system picks a free port and getsockname reads back
// which one. On failure the result is -1 and `port` keeps the caller's value.
int ListenLoopback(int& port, bool ipv6 = false) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_storage storage{};
    socklen_t len;
    if (ipv6) {
        sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || listen(fd, 16) != 0) {
        CloseFd(fd);
        return -1;
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

// A hang-up or socket error also makes poll return a positive count, so true means that recv or
// accept will not wait, not that data has come.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{static_cast<decltype(pollfd::fd)>(fd), POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}
}  // namespace

// The socket is closed again before the return, so a connection to this port is refused as long as
// nothing else binds it. The result is 0 if no socket could be opened.
int UnusedLoopbackPort() {
    int port = 0;
    int fd = ListenLoopback(port);
    if (fd >= 0) CloseFd(fd);
    return port;
}

bool Ipv6LoopbackAvailable() {
    int port = 0;
    int fd = ListenLoopback(port, true);
    if (fd < 0) return false;
    CloseFd(fd);
    return true;
}

ScriptedPeer::ScriptedPeer(std::vector<std::vector<PeerStep>> scripts, int timeoutMs, bool ipv6)
    : timeoutMs_(timeoutMs), scripts_(std::move(scripts)) {
    // Listening starts before the thread does, so the port is known when the constructor returns,
    // and a client that connects early waits in the backlog.
    listenFd_ = ListenLoopback(port_, ipv6);
    thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::ScriptedPeer(std::vector<PeerStep> script, int timeoutMs, bool ipv6)
    : ScriptedPeer(std::vector<std::vector<PeerStep>>{std::move(script)}, timeoutMs, ipv6) {}

ScriptedPeer::ScriptedPeer(std::function<void(int fd)> handler)
    : ScriptedPeer([handler = std::move(handler)](int fd, int) { handler(fd); }, 1, 10000) {}

ScriptedPeer::ScriptedPeer(std::function<void(int fd, int connection)> handler, int connections, int timeoutMs)
    : timeoutMs_(timeoutMs), handler_(std::move(handler)), handlerConnections_(connections) {
    listenFd_ = ListenLoopback(port_);
    thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
    // The thread still polls and accepts on the listening socket, so it must end before that
    // socket is closed.
    Join();
    if (listenFd_ >= 0) CloseFd(listenFd_);
}

void ScriptedPeer::Join() {
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> ScriptedPeer::Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::string ScriptedPeer::Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::string ScriptedPeer::Failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void ScriptedPeer::Fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first failure is kept, since later ones are often just its consequences.
    if (failure_.empty()) failure_ = why;
}

// One send may take only part of the bytes, so the loop goes on from the offset reached. Empty
// input succeeds without a call.
bool ScriptedPeer::SendAll(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Returns 1 when bytes were appended, 0 when nothing became readable in time, and -1 when the
// connection was closed or failed.
int ScriptedPeer::ReceiveInto(int fd, std::string& pending, int timeoutMs) {
    if (!WaitReadable(fd, timeoutMs)) return 0;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return -1;
    pending.append(buf, static_cast<size_t>(n));
    return 1;
}

// Bytes after the line feed stay in `pending` for the next call: "A\r\nB" gives the line "A" and
// leaves "B". The deadline covers the whole line, so a client that sends single bytes slowly does
// not extend it.
bool ScriptedPeer::ReadLineFrom(int fd, std::string& line, std::string& pending, int timeoutMs) {
    long long deadline = NowMs() + timeoutMs;
    for (;;) {
        size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            line = pending.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, lf + 1);
            return true;
        }
        long long left = deadline - NowMs();
        if (left <= 0 || !WaitReadable(fd, static_cast<int>(left))) return false;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending.append(buf, static_cast<size_t>(n));
    }
}

void ScriptedPeer::RunHandler() {
    // One deadline covers all connections and the handler's own time: with 10000 ms, a first
    // handler that takes 9 seconds leaves about 1 second for the second connection to arrive.
    const long long deadline = NowMs() + timeoutMs_;
    for (int c = 0; c < handlerConnections_; ++c) {
        // Short rounds, so that Stop() ends the wait at once.
        bool ready = false;
        while (!stop_ && !ready && NowMs() < deadline) ready = WaitReadable(listenFd_, 20);
        if (!ready) {
            if (!stop_) Fail("no connection " + std::to_string(c + 1));
            return;
        }
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            Fail("accept failed");
            return;
        }
        handler_(fd, c);
        // The descriptor is closed here, so a handler must not close it itself or keep it after
        // returning.
        CloseFd(fd);
    }
}

void ScriptedPeer::Run() {
    if (listenFd_ < 0) {
        Fail("cannot listen");
        return;
    }
    if (handler_) {
        RunHandler();
        return;
    }
    for (size_t c = 0; c < scripts_.size(); ++c) {
        if (!WaitReadable(listenFd_, timeoutMs_)) {
            Fail("no connection " + std::to_string(c + 1));
            return;
        }
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            Fail("accept failed");
            return;
        }
        // Left-over bytes belong to one connection, so each starts with an empty buffer.
        std::string pending;
        bool open = true;
        for (const PeerStep& step : scripts_[c]) {
            if (!open) break;
            switch (step.kind) {
                case PeerStep::Send:
                    if (!SendAll(fd, step.text)) Fail("send failed");
                    break;
                case PeerStep::Expect:
                case PeerStep::ReadLine: {
                    std::string line;
                    size_t before = pending.size();
                    bool got = ReadLineFrom(fd, line, pending, timeoutMs_);
                    (void)before;
                    if (!got) {
                        Fail("no line where '" + step.text + "' was expected");
                        open = false;
                        break;
                    }
                    {
                        // The inner block releases the mutex before the prefix check, because
                        // Fail() locks the same mutex and would deadlock.
                        std::lock_guard<std::mutex> lock(mutex_);
                        lines_.push_back(line);
                        received_ += line + "\n";
                    }
                    // Only the start of the line is compared: "MAIL" accepts "MAIL FROM:<a>", and
                    // an empty text accepts any line. A mismatch is recorded, but the script goes
                    // on.
                    if (step.kind == PeerStep::Expect && line.compare(0, step.text.size(), step.text) != 0)
                        Fail("expected '" + step.text + "', got '" + line + "'");
                    break;
                }
                case PeerStep::Pause:
                    std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                    break;
                case PeerStep::Close:
                    open = false;
                    break;
                case PeerStep::Repeat: {
                    // The client's close ends it: a send then fails, which is
                    // what this step waits for, not a failure of the script.
                    // Without a gap the copies go out some 64 KB at a call:
                    // the same bytes, at a speed that a send call per copy
                    // would not reach where each call is slow (under Wine).
                    std::string unit = step.text;
                    // A text of 1000 bytes grows to 66 copies, 66000 bytes, so a unit always holds
                    // whole copies. An empty text is left out because it would never reach the
                    // limit.
                    if (step.gapMs == 0 && !unit.empty())
                        while (unit.size() < 64 * 1024) unit += step.text;
                    long long deadline = NowMs() + step.ms;
                    while (NowMs() < deadline && SendAll(fd, unit))
                        if (step.gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.gapMs));
                    open = false;
                    break;
                }
                case PeerStep::ReadAll: {
                    long long deadline = NowMs() + step.ms;
                    // Earlier line steps may have read past their line, so those bytes come first
                    // to keep the order of arrival.
                    std::string all = pending;
                    pending.clear();
                    for (;;) {
                        long long left = deadline - NowMs();
                        // Both the time limit and the client's close end this step normally,
                        // without a failure.
                        if (left <= 0 || !WaitReadable(fd, static_cast<int>(left))) break;
                        char buf[65536];
                        ssize_t n = recv(fd, buf, sizeof buf, 0);
                        if (n <= 0) break;
                        all.append(buf, static_cast<size_t>(n));
                    }
                    // The lock is taken only after reading ends, so Received() is not held up
                    // meanwhile, but it shows these bytes only then. They are stored raw, whereas
                    // the line steps drop the CR before the line feed.
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_ += all;
                    break;
                }
            }
        }
        CloseFd(fd);
    }
}

}  // namespace pelko::test
