// Round trips inside one POP3 session: PPOP3 "SIZE" (STAT and one LIST n per
// message) against PPOP3 "STAT" (the session around them), each run SESSIONS
// times; prints the cost of one LIST n round trip.
// Usage: pop3_roundtrip_bench SERVER USER PASSWORD SESSIONS FOLDER [ENGINE]
//   FOLDER  any existing folder (the entry wants one; listings write nothing)
// Output: "per-roundtrip-ms X" (the median over the pairs of a SIZE and a
// STAT session, one after the other), "messages N".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine_loader.h"

namespace {

using pelko::bench::FreeArrayEntry;
using pelko::bench::Pop3Entry;

// The median of the differences of neighbouring sessions: the log-in's cost
// varies from one moment to the next far more than the round trips do, and
// two sessions in a row share the moment.
double MedianDifference(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) d.push_back(a[i] - b[i]);
    std::sort(d.begin(), d.end());
    return d[d.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s SERVER USER PASSWORD SESSIONS FOLDER [ENGINE]\n", argv[0]);
        return 2;
    }
    const int sessions = std::atoi(argv[4]);
    const std::string engine = argc > 6 ? argv[6] : "";
    auto pop3 = pelko::bench::LoadEntry<Pop3Entry>(engine, "PPOP3");
    auto release = pelko::bench::LoadEntry<FreeArrayEntry>(engine, "PFreeArray");
    if (pop3 == nullptr || release == nullptr || sessions < 1) return 2;
    std::vector<double> sizeMs, statMs;
    long long messages = 0;
    for (int i = 0; i < 2 * sessions; ++i) {
        const char* command = i % 2 == 0 ? "SIZE" : "STAT";
        intptr_t result[257] = {0};
        char error[512] = "";
        auto start = std::chrono::steady_clock::now();
        int n = pop3(argv[1], argv[2], argv[3], command, argv[5], result, error);
        double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (n <= 0) {
            std::fprintf(stderr, "PPOP3 %s failed: %s\n", command, error);
            return 1;
        }
        if (i % 2 == 0) {
            messages = n;
            sizeMs.push_back(t);
        } else {
            statMs.push_back(t);
        }
        release(result);
    }
    std::printf("per-roundtrip-ms %.5f\nmessages %lld\n", MedianDifference(sizeMs, statMs) / messages, messages);
    return 0;
}
