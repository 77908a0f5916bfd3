#include "support/peers.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include <filesystem>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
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
#ifdef _WIN32
    // The commands are POSIX shell lines (Python checks, the peers' scripts).
    // Wine starts a Unix program that CreateProcess names: the line runs in
    // /bin/sh from a script file, its output and exit status go to files
    // (Wine does not hand over a Unix child's status), read when the status
    // file appears.
    // The files go in a folder of the command's own, so that no status file
    // left by an earlier run (a program killed at its time limit) is taken for
    // this command's.
    const std::string folder = MakeTempFolder("run");
    const std::string stem = folder + "/command";
    std::error_code ignored;
    WriteFileBytes(stem + ".sh", "export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin\n(\n" + command +
                                     "\n) >'" + stem + ".out'\necho $? >'" + stem + ".tmp' && mv '" + stem + ".tmp' '" +
                                     stem + ".status'\n");
    std::wstring line = L"/bin/sh \"" + std::wstring(stem.begin(), stem.end()) + L".sh\"";
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(L"Z:\\bin\\sh", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &started))
        return -1;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    int status = -1;
    for (int waited = 0; waited < 120000; waited += 10) {  // bounded: two minutes
        std::string text = ReadFileBytes(stem + ".status");
        if (!text.empty()) {
            status = std::atoi(text.c_str());
            break;
        }
        Sleep(10);
    }
    if (output) *output = ReadFileBytes(stem + ".out");
    if (status >= 0) std::filesystem::remove_all(folder, ignored);  // a command still running keeps its files
    return status;
#else
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string MakeTempFolder(const std::string& tag) {
    static std::atomic<int> counter{0};
    const char* base = std::getenv("PELKO_BINARY_DIR");
    std::string root = std::string(base ? base : "/tmp") + "/test-tmp";
#ifdef _WIN32
    // Wine gives process numbers again from run to run (each new Wine server
    // counts from the start), so the number alone names folders of earlier
    // runs: the time of the program's first call is part of the name too.  A
    // name that is taken is passed over, never emptied: the folder may be
    // another program's, still in use, or hold entries (a FIFO) that the
    // library's recursive removal spins on under Wine.
    static const std::string stamp = std::to_string(GetTickCount64());
    std::error_code error;
    std::filesystem::create_directories(root, error);
    std::string dir;
    for (int tries = 0; tries < 100; ++tries) {
        dir = root + "/" + tag + "-" + std::to_string(_getpid()) + "-" + stamp + "-" + std::to_string(counter++);
        if (std::filesystem::create_directory(dir, error)) return dir;
    }
    ADD_FAILURE() << "cannot make " << dir;
    return dir;
#else
    std::string cmd = "mkdir -p '" + root + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot make " << root;
    std::string dir = root + "/" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
#endif
}

// Test paths are UTF-8 on both systems: on Windows a narrow file name would
// be read in the ANSI code page, so the name is opened by its wide form.
#ifdef _WIN32
static std::filesystem::path TestPath(const std::string& path) { return std::filesystem::u8path(path); }
#else
static const std::string& TestPath(const std::string& path) { return path; }
#endif

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(TestPath(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(TestPath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace pelko::test
