// Small helpers shared by the codec benchmarks: whole-file reading and
// writing, and the best time of several runs.
#ifndef PELKO_BENCH_CODEC_BENCH_SUPPORT_H
#define PELKO_BENCH_CODEC_BENCH_SUPPORT_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace codec_bench {

struct RunOptions {
    int reps = 5;                  // --reps N: best of N runs
    const char* outPath = nullptr;  // --out FILE: stream the result there instead
};

// The "--reps N" and "--out FILE" pairs from argv[first] on.
inline RunOptions ParseRunOptions(int argc, char** argv, int first) {
    RunOptions options;
    for (int i = first; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--reps")) options.reps = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--out")) options.outPath = argv[i + 1];
    }
    if (options.reps < 1) options.reps = 1;
    return options;
}

inline bool ReadAll(const char* path, std::string& out) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    char block[1 << 16];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.append(block, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

inline bool WriteAll(const char* path, const char* data, size_t size) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Best wall-clock seconds of `reps` runs of fn.
template <typename Fn>
double BestSeconds(int reps, Fn fn) {
    double best = 1e30;
    for (int i = 0; i < reps; ++i) {
        auto start = std::chrono::steady_clock::now();
        fn();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s < best) best = s;
    }
    return best;
}

inline double MegabytesPerSecond(size_t bytes, double seconds) { return bytes / 1e6 / seconds; }

}  // namespace codec_bench

#endif
