// Fuzzes PMIME on a mail file made of the input: the full decode (GET in
// the three prefix modes, GETNOF and HEAD) and the quick scan (QUICK2), in
// the default text mode, and GET and QUICK2 in the UTF-8 and CP932 modes.
// Attachments go to a private folder that is emptied after every input.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pelko.h"

namespace {

struct Paths {
    std::string dir;
    std::string mail;
    std::string out;
    Paths() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pelko-fuzz-XXXXXX";
        const char* made = mkdtemp(&tmpl[0]);
        if (made == nullptr) std::abort();
        dir = made;
        mail = std::string(dir) + "/mail.eml";
        out = std::string(dir) + "/out";
        mkdir(out.c_str(), 0700);
    }
};

// Empties the output folder, which may hold nothing but plain files, and
// checks that nothing was written beside it.
void EmptyFolder(const Paths& paths) {
    DIR* d = opendir(paths.out.c_str());
    if (d == nullptr) std::abort();
    while (struct dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        std::string path = paths.out + "/" + e->d_name;
        if (unlink(path.c_str()) != 0) std::abort();
    }
    closedir(d);
    d = opendir(paths.dir.c_str());
    if (d == nullptr) std::abort();
    while (struct dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") &&
            std::strcmp(e->d_name, "mail.eml") && std::strcmp(e->d_name, "out"))
            std::abort();  // a name from the mail left the output folder
    closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Paths paths;
    FILE* f = std::fopen(paths.mail.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    // GET also with both prefixes, so that names repeated in one mail are
    // numbered and moved.
    const std::string numberNew = ">" + paths.out;
    const std::string numberOld = "<" + paths.out;
    const struct {
        const char* command;
        const std::string& folder;
        int textMode;
    } calls[] = {{"GET", paths.out, PELKO_TEXT_SPEC},    {"HEAD", paths.out, PELKO_TEXT_SPEC},
                 {"QUICK2", paths.out, PELKO_TEXT_SPEC}, {"GETNOF", paths.out, PELKO_TEXT_SPEC},
                 {"GET", numberNew, PELKO_TEXT_SPEC},    {"GET", numberOld, PELKO_TEXT_SPEC},
                 {"GET", paths.out, PELKO_TEXT_UTF8},    {"QUICK2", paths.out, PELKO_TEXT_UTF8},
                 {"GET", paths.out, PELKO_TEXT_CP932}};
    for (const auto& call : calls) {
        PSetTextMode(call.textMode);
        intptr_t results[PELKO_RESULT_SLOTS] = {0};
        char error[256] = "";
        int count = PMIME(call.command, paths.mail.c_str(), call.folder.c_str(), results, error);
        if (count < 0 || count > 256 || results[0] != count) std::abort();
        for (int i = 1; i <= count; ++i)
            if (results[i] == 0) std::abort();
        PFreeArray(results);
    }
    PSetTextMode(PELKO_TEXT_SPEC);
    EmptyFolder(paths);
    return 0;
}
