// Sends one mail with PSendMail, as a caller of the engine does: a short body
// and the attachments named on the command line, through the server given.
// Run it under /usr/bin/time -v (bench/smtp_compare.sh does) for the
// whole-process time and peak memory.
// Usage: smtp_send_bench SERVER TO FROM FILES [ENGINE]
//   FILES   tab-separated attachment entries ("" for none)
//   ENGINE  path of libpelko.so (default: ../libpelko.so beside this program)
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>

namespace {

using SendMailEntry = int (*)(const char*, const char*, const char*, const char*, const char*,
                              const char*, char*);

std::string DefaultEngine() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "libpelko.so";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/')) + "/../libpelko.so";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SERVER TO FROM FILES [ENGINE]\n", argv[0]);
        return 2;
    }
    std::string engine = argc > 5 ? argv[5] : DefaultEngine();
    void* library = dlopen(engine.c_str(), RTLD_NOW);
    auto send = library ? reinterpret_cast<SendMailEntry>(dlsym(library, "PSendMail")) : nullptr;
    if (send == nullptr) {
        std::fprintf(stderr, "cannot load PSendMail from %s: %s\n", engine.c_str(), dlerror());
        return 2;
    }
    char error[256] = "";
    auto start = std::chrono::steady_clock::now();
    int ok = send(argv[1], argv[2], argv[3], "benchmark", "A mail with an attachment.\r\n",
                  argv[4][0] ? argv[4] : nullptr, error);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ok != 1) {
        std::fprintf(stderr, "PSendMail failed: %s\n", error);
        return 1;
    }
    std::printf("PSendMail: %.3f s\n", seconds);
    return 0;
}
