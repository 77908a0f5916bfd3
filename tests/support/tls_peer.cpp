/*
 * Runs the server side of TLS over a socket that the caller has accepted and still owns. OpenSSL
 * reads from the socket itself but writes into memory, so each handshake step, write and read is
 * followed by Flush, which sends the gathered bytes. If the certificate or key does not load, ssl_
 * stays null and Accept, Send and ReadLine return false.
 */
#include "support/tls_peer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace pelko::test {

TlsPeer::TlsPeer(int fd, const std::string& certFile, const std::string& keyFile, int pieceBytes, int timeoutMs)
    : fd_(fd), pieceBytes_(pieceBytes), timeoutMs_(timeoutMs) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    ssl_ = SSL_new(ctx_);
    // Reads come from the socket; writes gather in memory and leave by
    // Flush, whole or in pieces.
    BIO* in = BIO_new_socket(fd_, BIO_NOCLOSE);
    BIO* out = BIO_new(BIO_s_mem());
    // ssl_ now owns both BIOs and SSL_free releases them; BIO_NOCLOSE keeps that from closing the
    // caller's socket.
    SSL_set_bio(ssl_, in, out);
    // Non-blocking, so that every wait is a bounded poll.
    BIO_socket_nbio(fd_, 1);
}

TlsPeer::~TlsPeer() {
    if (ssl_ != nullptr) {
        // This only writes the closing alert into memory; Flush has to send it before ssl_ is
        // freed.
        SSL_shutdown(ssl_);
        Flush();
    }
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
}

// With pieces of 5, 12 waiting bytes leave as 5, 5 and 2. The memory is emptied only after the
// last piece, since `data` points into it.
bool TlsPeer::Flush() {
    BIO* out = SSL_get_wbio(ssl_);
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    size_t step = pieceBytes_ > 0 ? static_cast<size_t>(pieceBytes_) : static_cast<size_t>(n);
    for (long at = 0; at < n;) {
        size_t k = static_cast<size_t>(n - at) < step ? static_cast<size_t>(n - at) : step;
        ssize_t sent = send(fd_, data + at, k, MSG_NOSIGNAL);
        if (sent < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, timeoutMs_) > 0) continue;
        }
        if (sent <= 0) return false;
        at += sent;
        if (pieceBytes_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)BIO_reset(out);
    return true;
}

// Waits for the socket to become readable within the time-out.
bool TlsPeer::WaitReadable() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, timeoutMs_) > 0;
}

bool TlsPeer::Accept() {
    if (ssl_ == nullptr) return false;
    for (int rounds = 0; rounds < 100; ++rounds) {
        int r = SSL_accept(ssl_);
        // Sent before the result is judged: the client cannot answer messages still in memory, and
        // a failed handshake may have left an alert there.
        if (!Flush()) return false;
        if (r == 1) return true;
        if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !WaitReadable()) return false;
    }
    return false;
}

bool TlsPeer::Send(const std::string& bytes) {
    if (ssl_ == nullptr) return false;
    if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) <= 0) return false;
    return Flush();
}

bool TlsPeer::ReadLine(std::string& line) {
    if (ssl_ == nullptr) return false;
    for (int rounds = 0; rounds < 10000; ++rounds) {
        size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            line = pending_.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending_.erase(0, lf + 1);
            return true;
        }
        char buffer[4096];
        // Read first and poll only on WANT_READ: OpenSSL may already hold decrypted bytes, which a
        // poll of the socket would not show.
        int n = SSL_read(ssl_, buffer, sizeof buffer);
        Flush();
        if (n > 0) {
            pending_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // Closed, or nothing within the time-out.
        if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ || !WaitReadable()) return false;
    }
    return false;
}

}  // namespace pelko::test
