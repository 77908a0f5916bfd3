// Transport benchmark over loopback, each figure beside the same loop written
// with plain blocking sockets in the same run:
//  1. request/response round trips of one short line (a peer that answers at
//     once): median and 99th percentile per round trip;
//  2. receiving 1 GiB through PSocket::Read and through PSocket::ReadString
//     (lines of 80 bytes), in MB/s.
// Usage: net_transport_bench [round-trips] [MiB]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/window_table.h"
#include "pelko.h"
#include "platform/event_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A loopback listener serving one connection with `serve`.
class Listener {
public:
    // The socket is bound and listening before the constructor returns, so a client may connect at
    // once: the kernel queues the connection until the thread reaches accept. `serve` is copied
    // into the thread, so a temporary lambda may be passed.
    template <typename F>
    explicit Listener(F serve) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0) {
            std::perror("listen");
            std::exit(1);
        }
        socklen_t len = sizeof a;
        // The address was bound with port 0, which lets the kernel pick a free port; the number it
        // chose has to be read back here.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, serve] {
            int c = accept(fd_, nullptr, nullptr);
            if (c >= 0) {
                serve(c);
                // Closing the connection once `serve` returns is what the receiving loops see as
                // the end of the data.
                close(c);
            }
        });
    }
    ~Listener() {
        // Waits for `serve` to return, so the client must have read everything or closed its end
        // by now. The failure paths of the clients leave through std::exit, which does not run
        // this destructor.
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

int PlainConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// Answers every line with one short line, at once.
void Answerer(int fd) {
    char buf[4096];
    size_t have = 0;
    for (;;) {
        ssize_t n = recv(fd, buf + have, sizeof buf - have, 0);
        if (n <= 0) return;
        have += static_cast<size_t>(n);
        size_t start = 0;
        for (size_t i = 0; i < have; ++i) {
            if (buf[i] != '\n') continue;
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the whole benchmark.
            if (send(fd, "250 ok\r\n", 8, MSG_NOSIGNAL) != 8) return;
            start = i + 1;
        }
        std::memmove(buf, buf + start, have - start);
        have -= start;
        // A full buffer without a line end leaves recv no room, so the connection is given up.
        if (have == sizeof buf) return;
    }
}

// Sends `total` bytes of 80-byte lines as fast as the reader takes them.
void Streamer(int fd, size_t total) {
    std::string chunk;
    // 78 characters and CR LF make 80 bytes; 13107 such lines fit into the chunk of at most 1 MiB.
    std::string line(78, 'm');
    while (chunk.size() + 80 <= (1u << 20)) chunk += line + "\r\n";
    size_t sent = 0;
    while (sent < total) {
        // The last send is cut to what is left, so the reader can compare its count with `total`
        // exactly.
        size_t n = std::min(chunk.size(), total - sent);
        ssize_t r = send(fd, chunk.data(), n, MSG_NOSIGNAL);
        if (r <= 0) return;
        sent += static_cast<size_t>(r);
    }
}

struct Stats {
    double medianUs;
    double p99Us;
};

// Sorts the caller's samples in place and needs at least one. For 2000 samples it takes indexes
// 1000 and 1980; an even count gives the upper of the two middle values.
Stats Summarise(std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

Stats RoundTripsPSocket(int count) {
    Listener peer(Answerer);
    PSocket s;
    if (s.Connect("127.0.0.1", peer.port(), 5) != 0) {
        std::fprintf(stderr, "connect failed\n");
        std::exit(1);
    }
    std::vector<double> us;
    char line[4096];
    for (int i = 0; i < count; ++i) {
        auto t0 = Clock::now();
        if (s.WriteString("NOOP\r\n", 6) != 0 || s.ReadString(line, 4095) != 0) {
            std::fprintf(stderr, "round trip %d failed\n", i);
            std::exit(1);
        }
        // The clock is read before push_back runs, so growth of the vector stays out of the
        // sample.
        us.push_back(Seconds(t0, Clock::now()) * 1e6);
    }
    s.Close();
    return Summarise(us);
}

Stats RoundTripsPlain(int count) {
    Listener peer(Answerer);
    int fd = PlainConnect(peer.port());
    std::vector<double> us;
    char buf[4096];
    for (int i = 0; i < count; ++i) {
        auto t0 = Clock::now();
        if (send(fd, "NOOP\r\n", 6, MSG_NOSIGNAL) != 6) std::exit(1);
        size_t have = 0;
        // One recv may bring only part of the answer. Nothing can follow the line end, because the
        // next request is sent only after this answer is complete.
        while (have == 0 || buf[have - 1] != '\n') {
            ssize_t n = recv(fd, buf + have, sizeof buf - have, 0);
            if (n <= 0) std::exit(1);
            have += static_cast<size_t>(n);
        }
        us.push_back(Seconds(t0, Clock::now()) * 1e6);
    }
    // Answerer returns when its recv reports the end of the connection. Without this close the
    // join in ~Listener would wait forever.
    close(fd);
    return Summarise(us);
}

// Counts until the peer closes. The rate is in decimal megabytes: 1,000,000,000 bytes in 0.5 s
// give 2000 MB/s.
double ThroughputPlain(size_t total, size_t chunk) {
    Listener peer([total](int fd) { Streamer(fd, total); });
    int fd = PlainConnect(peer.port());
    std::vector<char> buf(chunk);
    size_t got = 0;
    auto t0 = Clock::now();
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    double s = Seconds(t0, Clock::now());
    close(fd);
    return got / s / 1e6;
}

// Each block belongs to the caller until it goes back through Free, and that cost is part of the
// timing. A null block ends the loop whatever the status, so the comparison with `total` is what
// reveals an early end.
double ThroughputRead(size_t total) {
    Listener peer([total](int fd) { Streamer(fd, total); });
    PSocket s;
    if (s.Connect("127.0.0.1", peer.port(), 10) != 0) std::exit(1);
    size_t got = 0;
    auto t0 = Clock::now();
    for (;;) {
        int length = 0, status = 0;
        char* block = s.Read(&length, &status, 0);
        if (block == nullptr) break;
        got += static_cast<size_t>(length);
        s.Free(block);
    }
    double secs = Seconds(t0, Clock::now());
    if (got != total) std::fprintf(stderr, "Read got %zu of %zu bytes\n", got, total);
    return got / secs / 1e6;
}

double ThroughputReadString(size_t total) {
    Listener peer([total](int fd) { Streamer(fd, total); });
    PSocket s;
    if (s.Connect("127.0.0.1", peer.port(), 10) != 0) std::exit(1);
    size_t got = 0;
    char line[4096];
    auto t0 = Clock::now();
    while (s.ReadString(line, 4095) == 0) got += std::strlen(line) + 2;
    double secs = Seconds(t0, Clock::now());
    // The loop adds 2 to each strlen for the CR LF that is not in `line`: 78 + 2 = 80, which lets
    // the sum meet `total`.
    if (got != total) std::fprintf(stderr, "ReadString got %zu of %zu bytes\n", got, total);
    return got / secs / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int trips = argc > 1 ? std::atoi(argv[1]) : 2000;
    size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    // The bytes of whole 80-byte lines closest to the size asked for.
    size_t total = mib * (1u << 20) / 80 * 80;
    // Done once, ahead of the first PSocket; the plain loops do not depend on it.
    pelko::platform::RegisterWindowClass(pelko::net::kEventWindowClass, pelko::net::EventWindowProcedure);

    Stats plain = RoundTripsPlain(trips);
    Stats ours = RoundTripsPSocket(trips);
    std::printf("round trips (%d, one short line each)\n", trips);
    std::printf("  plain blocking send/recv         median %7.1f us   p99 %7.1f us\n", plain.medianUs, plain.p99Us);
    std::printf("  PSocket WriteString/ReadString   median %7.1f us   p99 %7.1f us\n", ours.medianUs, ours.p99Us);

    std::printf("receiving %zu MiB over loopback\n", total >> 20);
    double p16 = ThroughputPlain(total, 16383);
    double p64 = ThroughputPlain(total, 65536);
    double r = ThroughputRead(total);
    double rs = ThroughputReadString(total);
    std::printf("  plain recv loop, 16383-byte buffer  %8.0f MB/s\n", p16);
    std::printf("  plain recv loop, 65536-byte buffer  %8.0f MB/s\n", p64);
    // The factor is plain rate over PSocket rate, so above 1 means PSocket is slower: 3000 against
    // 1500 MB/s prints 2.00x.
    std::printf("  PSocket::Read                       %8.0f MB/s  (%.2fx the 16383-byte loop)\n", r, p16 / r);
    std::printf("  PSocket::ReadString, 80-byte lines  %8.0f MB/s  (%.2fx)\n", rs, p16 / rs);
    return 0;
}
