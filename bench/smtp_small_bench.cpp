// Many small mails, one PSendMail (a session of its own) each, as a caller
// that sends notifications one by one does; prints the time per mail.
// Usage: smtp_small_bench SERVER TO FROM COUNT [ENGINE]
//   ENGINE  path of libpelko.so (default: ../libpelko.so beside this program)
// Output: "per-mail-ms X" (the median of COUNT mails, after one warm-up mail).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine_loader.h"

using pelko::bench::SendMailEntry;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SERVER TO FROM COUNT [ENGINE]\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[4]);
    auto send = pelko::bench::LoadEntry<SendMailEntry>(argc > 5 ? argv[5] : "", "PSendMail");
    if (send == nullptr || count < 1) return 2;
    std::vector<double> ms;
    for (int i = 0; i <= count; ++i) {
        char error[256] = "";
        auto start = std::chrono::steady_clock::now();
        int ok = send(argv[1], argv[2], argv[3], "notification", "A short notification.\r\n", nullptr, error);
        double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ok != 1) {
            std::fprintf(stderr, "PSendMail failed: %s\n", error);
            return 1;
        }
        if (i > 0) ms.push_back(t);  // the first mail loads what the others reuse
    }
    std::sort(ms.begin(), ms.end());
    std::printf("per-mail-ms %.4f\n", ms[ms.size() / 2]);
    return 0;
}
