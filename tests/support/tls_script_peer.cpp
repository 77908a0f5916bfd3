#include "support/tls_script_peer.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/peers.h"

namespace pelko::test {

namespace {

// The file's bytes once it exists, waiting at most 30 s.
std::string WaitForFile(const std::string& path) {
    for (int waited = 0; waited < 30000; waited += 10) {
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::u8path(path), error)) return ReadFileBytes(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

}  // namespace

TlsScriptPeer::TlsScriptPeer(const std::string& mode, const std::string& certDir) : dir_(MakeTempFolder("tls-peer")) {
    // Detached, with output of its own, so that the command returns at once.
    RunCommand("nohup python3 '" + std::string(PELKO_SOURCE_DIR) + "/tests/tools/tls_script_peer.py' " + mode + " '" +
               certDir + "' '" + dir_ + "/port' '" + dir_ + "/result' >'" + dir_ + "/log' 2>&1 </dev/null &");
    port_ = std::atoi(WaitForFile(dir_ + "/port").c_str());
}

std::string TlsScriptPeer::Result() { return WaitForFile(dir_ + "/result"); }

}  // namespace pelko::test
