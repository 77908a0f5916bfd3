// Times PSortMail on a folder of saved mail by Date beside a bare quick scan
// of the same folder (the listing and QUICK1 on every file, nothing kept),
// and the sort step alone on the folder's Date keys:
//   mime_sort_bench FOLDER [ROUNDS] [LIBPELKO]
// Rounds alternate between the two so that both see the same cache; the
// best round of each is reported.  bench/sort_compare.sh prepares the
// folders and runs Python's email package beside it.
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mime/decode_driver.h"
#include "pelko.h"
#include "mime/result_strings.h"
#include "mime/sort_mail.h"
#include "platform/collation.h"
#include "platform/directory.h"

namespace {

using Clock = std::chrono::steady_clock;
using SortFn = char** (*)(int*, const char*, const char*, unsigned, const char*, int);

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The bare quick scan: what sorting needs to read, and nothing more.
long QuickScanFolder(const std::string& folder, std::vector<std::wstring>* dateKeys) {
    pelko::platform::WideText wide;
    long files = 0;
    for (const std::string& name : pelko::platform::ListPlainFiles(folder.c_str())) {
        intptr_t results[257] = {0};
        char error[PELKO_ERROR_SIZE] = "";
        std::string path = folder + "/" + name;
        int n = pelko::QuickScan("QUICK1", path.c_str(), results, error);
        if (n > 0) ++files;
        if (dateKeys != nullptr) {
            std::wstring key;
            for (int i = 1; i <= n; ++i) {
                const char* line = reinterpret_cast<const char*>(results[i]);
                if (line != nullptr && strncasecmp(line, "Date:", 5) == 0) {
                    key = wide.Convert(line);
                    pelko::platform::UpperCaseWide(key);
                    break;
                }
            }
            dateKeys->push_back(key);
        }
        pelko::ReleaseResults(results);
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [ROUNDS] [LIBPELKO]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string library = argc > 3 ? argv[3] : "libpelko.so";
    void* engine = dlopen(library.c_str(), RTLD_NOW);
    SortFn sortMail = engine ? reinterpret_cast<SortFn>(dlsym(engine, "PSortMail")) : nullptr;
    if (sortMail == nullptr) {
        std::fprintf(stderr, "cannot load PSortMail from %s: %s\n", library.c_str(), dlerror());
        return 1;
    }

    double bestScan = 1e9, bestSort = 1e9;
    long scanned = 0;
    int sorted = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        scanned = QuickScanFolder(folder, nullptr);
        bestScan = std::min(bestScan, Seconds(start));

        start = Clock::now();
        char** list = sortMail(&sorted, folder.c_str(), "Date:", 0, "", 0);
        bestSort = std::min(bestSort, Seconds(start));
        for (int i = 0; i < sorted; ++i) std::free(list[i]);
        std::free(list);
    }

    // The sort step alone, on the same keys as PSortMail compares.
    std::vector<std::wstring> keys;
    QuickScanFolder(folder, &keys);
    std::vector<const std::wstring*> base;
    for (const std::wstring& key : keys) base.push_back(&key);
    double bestStep = 1e9;
    for (int r = 0; r < rounds; ++r) {
        std::vector<const std::wstring*> order = base;
        auto start = Clock::now();
        pelko::QuickSortRanges(order, [](const std::wstring* a, const std::wstring* b) {
            return a == b ? 0 : pelko::platform::CollateWide(*a, *b);
        });
        bestStep = std::min(bestStep, Seconds(start));
    }
    const double n = static_cast<double>(keys.size());
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("pelko   %7ld files  quick scan %7.3f s  PSortMail Date %7.3f s (%d sorted, %.2f x scan)"
                "  sort step %.4f s (%.1f ns per n log2 n)  peak RSS %.1f MB\n",
                scanned, bestScan, bestSort, sorted, bestSort / bestScan, bestStep,
                n > 1 ? bestStep * 1e9 / (n * std::log2(n)) : 0.0, usage.ru_maxrss / 1024.0);
    dlclose(engine);
    return 0;
}
