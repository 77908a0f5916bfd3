/*
 * Converts text between UTF-8 and CP932, sets environment variables and finds the position of a
 * file this process has open. The conversion loop resets the converter after each sequence it
 * replaces, while the file lookup walks the descriptors that Linux lists under /proc.
 */
#include "platform/code_page.h"

#include "platform/charset_converter.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelko::platform {

std::string ConvertText(const std::string& text, TextEncoding toEncoding, TextEncoding fromEncoding,
                        const char* bad, size_t* failure) {
    const char* to = toEncoding == TextEncoding::Utf8 ? "UTF-8" : "CP932";
    const char* from = fromEncoding == TextEncoding::Utf8 ? "UTF-8" : "CP932";
    CharsetConverter converter(to, from);
    if (!converter.Valid()) return text;
    std::string out;
    const char* in = text.data();
    size_t inLeft = text.size();
    while (converter.Convert(in, inLeft, out) != CharsetConverter::Stop::Done) {
        // With `failure` given, the first bad sequence ends the work: its byte offset is stored
        // and the text converted so far is returned. On success nothing is stored, so the caller
        // must preset it.
        if (failure != nullptr) {
            *failure = static_cast<size_t>(in - text.data());
            break;
        }
        // An unconvertible or broken sequence: mark it and go on.
        out += bad;
        // For UTF-8 E2 82 AC without a CP932 form, this step passes E2 and the loop below 82 and
        // AC, so `bad` appears once.
        ++in;
        --inLeft;
        // Skip the rest of a multi-byte UTF-8 sequence.
        while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80 &&
               fromEncoding == TextEncoding::Utf8) {
            ++in;
            --inLeft;
        }
        converter.Reset();
    }
    return out;
}

void Utf8Arguments(int&, char**&) {}

void SetEnvironmentValue(const char* name, const char* value) { setenv(name, value, 1); }

long long OpenFilePosition(const char* path) {
    char real[PATH_MAX];
    if (::realpath(path, real) == nullptr) return 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return 0;
    long long position = 0;
    while (struct dirent* entry = ::readdir(fds)) {
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[PATH_MAX];
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::strcmp(target, real) != 0) continue;
        std::string info = std::string("/proc/self/fdinfo/") + entry->d_name;
        if (FILE* f = std::fopen(info.c_str(), "r")) {
            long long pos = 0;
            // Several descriptors may have the file open; the largest position wins.
            if (std::fscanf(f, "pos: %lld", &pos) == 1 && pos > position) position = pos;
            std::fclose(f);
        }
    }
    ::closedir(fds);
    return position;
}

}  // namespace pelko::platform
