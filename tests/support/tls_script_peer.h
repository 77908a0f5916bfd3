// A scripted TLS server for test programs that cannot run one themselves
// (the Windows build has no TLS server library): tests/tools/tls_script_peer.py
// started as a Unix program, serving one connection in one of its modes.
// Every wait is bounded.
#ifndef PELKO_TESTS_TLS_SCRIPT_PEER_H
#define PELKO_TESTS_TLS_SCRIPT_PEER_H

#include <string>

namespace pelko::test {

class TlsScriptPeer {
public:
    // Starts the script in `mode` with the certificates of `certDir` and
    // waits for its port (0 when it did not come).
    TlsScriptPeer(const std::string& mode, const std::string& certDir);
    int port() const { return port_; }
    // What the client sent, once the script has ended its dialogue.
    std::string Result();

private:
    std::string dir_;
    int port_ = 0;
};

}  // namespace pelko::test

#endif
