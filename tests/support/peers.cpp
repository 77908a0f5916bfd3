#include "support/peers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace pelko::test {

namespace {
std::map<std::string, std::string> LoadEnv() {
    std::map<std::string, std::string> env;
    const char* path = std::getenv("PELKO_PEERS_ENV");
    if (path == nullptr) return env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}
}  // namespace

std::string Peer(const std::string& name) {
    static const std::map<std::string, std::string> env = LoadEnv();
    auto it = env.find(name);
    if (it == env.end()) {
        ADD_FAILURE() << "peer setting " << name << " missing (is the peers fixture running?)";
        return "";
    }
    return it->second;
}

int PeerPort(const std::string& name) { return std::atoi(Peer(name).c_str()); }

int RunCommand(const std::string& command, std::string* output) {
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakeTempFolder(const std::string& tag) {
    static std::atomic<int> counter{0};
    const char* base = std::getenv("PELKO_BINARY_DIR");
    std::string root = std::string(base ? base : "/tmp") + "/test-tmp";
    std::string cmd = "mkdir -p '" + root + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot make " << root;
    std::string dir = root + "/" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace pelko::test
