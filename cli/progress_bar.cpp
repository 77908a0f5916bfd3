/*
 * Draws a one-line text bar on standard output from the single state in gBar. AddBarSizes must run
 * before the retrieval so that the bar has a length; ShowProgress then moves the state on and has
 * DrawBar repaint the line, and ClearBar erases it at the end. Nothing here resets the state, so
 * it serves one retrieval per process.
 */
#include "cli/progress_bar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pelko::cli {

namespace {

struct ProgressBar {
    std::vector<long long> sizes;  // of the messages in the order fetched
    long long totalBytes = 0;
    long long doneBytes = 0;  // of the messages finished before the current one
    int sequence = 0;
    long long current = 0;
    bool drawn = false;
    std::string shown;
};
ProgressBar gBar;

void DrawBar() {
    constexpr int kWidth = 30;
    long long done = gBar.doneBytes + gBar.current;
    int filled = 0;
    if (gBar.totalBytes > 0) {
        // 1,500,000 of 6,000,000 bytes fills 1500000 * 30 / 6000000 = 7 marks. The cap holds the
        // bar at 30 when more bytes arrive than were listed.
        filled = static_cast<int>(done * kWidth / gBar.totalBytes);
        if (filled > kWidth) filled = kWidth;
    }
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), gBar.totalBytes > 0 ? '.' : ' ');
    char text[128];
    std::snprintf(text, sizeof text, "[%s] message %d%s  %.1f MB", bar.c_str(), gBar.sequence,
                  gBar.sizes.empty() ? "" : ("/" + std::to_string(gBar.sizes.size())).c_str(),
                  static_cast<double>(done) / 1e6);
    // Redrawn only when what it shows changes, not on every block.
    if (gBar.shown == text) return;
    gBar.shown = text;
    std::fprintf(stdout, "\r%s\033[K", text);
    std::fflush(stdout);
    gBar.drawn = true;
}

}  // namespace

void AddBarSizes(const intptr_t* results, int count, char separator) {
    for (int i = 1; i <= count; ++i) {
        const char* line = reinterpret_cast<const char*>(results[i]);
        const char* last = line ? std::strrchr(line, separator) : nullptr;
        // A null string or one without the separator counts as 0 but keeps its place, since
        // ShowProgress looks sizes up by sequence - 1.
        long long size = last ? std::atoll(last + 1) : 0;
        gBar.sizes.push_back(size);
        gBar.totalBytes += size;
    }
}

int PELKO_STDCALL ShowProgress(int32_t sequence, int32_t bytes) {
    if (sequence != gBar.sequence) {
        if (gBar.sequence > 0) {
            size_t index = static_cast<size_t>(gBar.sequence - 1);
            gBar.doneBytes += index < gBar.sizes.size() ? gBar.sizes[index] : gBar.current;
        }
        gBar.sequence = sequence;
    }
    gBar.current = bytes;
    DrawBar();
    return 0;  // never cancels
}

void ClearBar() {
    if (gBar.drawn) std::fprintf(stdout, "\r\033[K");
    std::fflush(stdout);
}

}  // namespace pelko::cli
