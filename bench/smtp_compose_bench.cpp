// Composition speed: a large Japanese single-part body, and a multipart
// message file with a large attachment (the file is made in the temporary
// folder and removed again).  Prints MB/s of input and the peak memory.
//   smtp_compose_bench [attachment MiB (64)] [body MiB (10)]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "platform/file.h"
#include "smtp/mail_composer.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakKiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    size_t attachMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    size_t bodyMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10;

    // Japanese text: kanji and kana runs with ASCII words, CR LF lines.
    const std::string line = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x96\x7b\x95\xb6 text \xb6\xde\xc5 line.\r\n";
    std::string body;
    while (body.size() < bodyMiB << 20) body += line;
    {
        pelko::MailComposer m;
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<char[]> text(m.ComposeBody(body.c_str(), nullptr));
        double s = Seconds(start);
        std::printf("body      %6zu MiB  %8.1f MB/s  (%zu bytes out)\n", bodyMiB, body.size() / s / 1e6,
                    std::strlen(text.get()));
    }
    body.clear();
    body.shrink_to_fit();
    long peakBefore = PeakKiB();

    std::string path = pelko::platform::TempFolder() + "smtp_compose_bench.bin";
    {
        pelko::platform::File f(pelko::platform::OpenFile(path.c_str(), pelko::platform::kAccessWrite,
                                                          pelko::platform::Disposition::CreateAlways));
        if (!f.valid()) return 1;
        std::mt19937 random(1);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < attachMiB; ++i) {
            for (char& c : block) c = static_cast<char>(random());
            pelko::platform::WriteFile(f.get(), block.data(), block.size());
        }
    }
    pelko::MailComposer m;
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<char[]> name(m.ComposeMultipart("body", path.c_str(), nullptr));
    double s = Seconds(start);
    if (!name) {
        std::printf("failed: %s\n", m.ComposeError());
        return 1;
    }
    std::printf("attachment %5zu MiB  %8.1f MB/s  peak memory grew by %ld KiB\n", attachMiB,
                (attachMiB << 20) / s / 1e6, PeakKiB() - peakBefore);
    pelko::platform::DeleteFile(name.get());
    pelko::platform::DeleteFile(path.c_str());
    return 0;
}
