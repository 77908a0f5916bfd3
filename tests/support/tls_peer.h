// The server side of TLS for scripted peers (tests/support/scripted_peer.h):
// a handler that has accepted a connection hands it to TlsPeer to run the
// handshake with a certificate of the test CA and then talk inside TLS.
// Every wait is bounded.  With a piece size, every record leaves in pieces
// of that many bytes with a pause between them, so the client meets records
// that arrive split.
#ifndef PELKO_TESTS_TLS_PEER_H
#define PELKO_TESTS_TLS_PEER_H

#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace pelko::test {

class TlsPeer {
public:
    TlsPeer(int fd, const std::string& certFile, const std::string& keyFile, int pieceBytes = 0,
            int timeoutMs = 5000);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    // Runs the handshake; false when it failed or timed out.
    bool Accept();
    bool Send(const std::string& bytes);
    // One line, up to LF, without its line end; false on close or time-out.
    bool ReadLine(std::string& line);
    void SetPieceBytes(int pieceBytes) { pieceBytes_ = pieceBytes; }

private:
    bool Flush();
    bool WaitReadable();

    int fd_;
    int pieceBytes_;
    int timeoutMs_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string pending_;
};

}  // namespace pelko::test

#endif
