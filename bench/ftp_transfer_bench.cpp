// Store and retrieve one file over FTP with PSocket, passive mode by default,
// type I, and print the rate of each direction.
//
//   ftp_transfer_bench HOST PORT USER LOCALFILE REMOTENAME [--active] [--reps N]
//
// The password comes from PELKO_FTP_PASSWORD.  The file is stored as
// REMOTENAME and retrieved into LOCALFILE.back; best of N runs (default 3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "net/window_table.h"
#include "pelko.h"
#include "platform/event_loop.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s HOST PORT USER LOCALFILE REMOTENAME [--active] [--reps N]\n", argv[0]);
        return 2;
    }
    bool active = false;
    int reps = 3;
    for (int i = 6; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--active")) active = true;
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::atoi(argv[++i]);
    }
    const char* password = std::getenv("PELKO_FTP_PASSWORD");
    // Linked without the module load code: register the event-window class.
    pelko::platform::RegisterWindowClass(pelko::net::kEventWindowClass, pelko::net::EventWindowProcedure);

    struct stat st;
    if (stat(argv[4], &st) != 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[4]);
        return 1;
    }
    double mb = static_cast<double>(st.st_size) / 1e6;
    std::string back = std::string(argv[4]) + ".back";
    std::string store = std::string("STOR ") + argv[5];
    std::string retrieve = std::string("RETR ") + argv[5];

    PSocket ftp;
    if (ftp.Connect(argv[1], std::atoi(argv[2]), 30) != 0 ||
        ftp.FtpConnect(argv[3], password ? password : "") != 0) {
        std::fprintf(stderr, "cannot log in: %s", ftp.GetResp());
        return 1;
    }
    if (!active) ftp.FtpCommand("PASV");
    double bestStore = 1e9, bestRetrieve = 1e9;
    for (int r = 0; r < reps; ++r) {
        auto t = std::chrono::steady_clock::now();
        if (ftp.SendFile(store.c_str(), argv[4], 'I') != 2) {
            std::fprintf(stderr, "store failed: %s", ftp.GetResp());
            return 1;
        }
        double s = Seconds(t);
        if (s < bestStore) bestStore = s;
        t = std::chrono::steady_clock::now();
        if (ftp.RetrieveFile(retrieve.c_str(), back.c_str(), 'I') != 2) {
            std::fprintf(stderr, "retrieve failed: %s", ftp.GetResp());
            return 1;
        }
        s = Seconds(t);
        if (s < bestRetrieve) bestRetrieve = s;
    }
    ftp.FtpCommand(("DELE " + std::string(argv[5])).c_str());
    ftp.FtpClose();
    std::printf("pelko store    %8.1f MB/s  (%.0f MB in %.3f s, %s)\n", mb / bestStore, mb, bestStore,
                active ? "active" : "passive");
    std::printf("pelko retrieve %8.1f MB/s  (%.0f MB in %.3f s, %s)\n", mb / bestRetrieve, mb,
                bestRetrieve, active ? "active" : "passive");
    return 0;
}
