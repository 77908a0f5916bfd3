// Sends one mail with PSendMail, as a caller of the engine does: a short body
// and the attachments named on the command line, through the server given.
// Run it under /usr/bin/time -v (bench/smtp_compare.sh does) for the
// whole-process time and peak memory.
// Usage: smtp_send_bench SERVER TO FROM FILES [ENGINE]
//   FILES   tab-separated attachment entries ("" for none)
//   ENGINE  path of libpelko.so (default: ../libpelko.so beside this program)
#include <chrono>
#include <cstdio>
#include <string>

#include "engine_loader.h"

using pelko::bench::SendMailEntry;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SERVER TO FROM FILES [ENGINE]\n", argv[0]);
        return 2;
    }
    auto send = pelko::bench::LoadEntry<SendMailEntry>(argc > 5 ? argv[5] : "", "PSendMail");
    if (send == nullptr) return 2;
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
