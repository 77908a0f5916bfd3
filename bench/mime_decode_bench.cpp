// Times the decoder behind PMIME (the same work, after its argument checks)
// on prepared mails and reports the process's peak memory:
//   mime_decode_bench get MAILFILE OUTDIR     GET on one mail (attachments written)
//   mime_decode_bench quick1 FOLDER           QUICK1 on every file of a folder
//   mime_decode_bench quick2 FOLDER           QUICK2 (raw first part, part names) likewise
// bench/mime_compare.sh prepares the mails and runs the other parsers beside it.
// PELKO_TEXT_MODE=1 or 2 runs the decoder in the CP932 or the UTF-8 text mode
// (bench/mime_utf8_compare.sh), each file as one entry would.
#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/text_mode.h"
#include "core/result_array.h"
#include "mime/decode_driver.h"
#include "pelko.h"

namespace {

long PeakRssKb() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int RunOne(const char* command, const char* file, const char* out, long& strings) {
    pelko::TextModeScope textMode;  // as PMIME starts
    intptr_t results[PELKO_RESULT_SLOTS] = {0};
    char error[256] = "";
    std::string folder = out ? std::string(out) + "/" : "/tmp/";
    int count = pelko::DecodeMailFile(command, file, folder.c_str(), results, error);
    if (count == 0 && error[0] != '\0') {
        std::fprintf(stderr, "%s: %s\n", file, error);
        return 1;
    }
    strings += count;
    for (int i = 1; i <= count; ++i) pelko::FreeResultString(reinterpret_cast<char*>(results[i]));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s get MAILFILE OUTDIR | quick1 FOLDER | quick2 FOLDER\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    const char* textMode = std::getenv("PELKO_TEXT_MODE");
    if (textMode != nullptr) pelko::SetTextMode(std::atoi(textMode));
    auto start = std::chrono::steady_clock::now();
    long strings = 0;
    long files = 0;
    int failures = 0;
    if (mode == "get" && argc >= 4) {
        failures += RunOne("GET", argv[2], argv[3], strings);
        files = 1;
    } else if (mode == "quick1" || mode == "quick2") {
        const char* command = mode == "quick1" ? "QUICK1" : "QUICK2";
        std::vector<std::string> names;
        if (DIR* dir = opendir(argv[2])) {
            while (struct dirent* e = readdir(dir))
                if (e->d_name[0] != '.') names.push_back(std::string(argv[2]) + "/" + e->d_name);
            closedir(dir);
        }
        for (const std::string& name : names) failures += RunOne(command, name.c_str(), nullptr, strings);
        files = static_cast<long>(names.size());
    } else {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("pelko%c  %-7s %6ld files %8.3f s  peak RSS %7.1f MB  (%ld strings)\n",
                textMode ? textMode[0] : ' ', mode.c_str(), files, seconds, PeakRssKb() / 1024.0, strings);
    return failures == 0 ? 0 : 1;
}
