/*
 * Writes engine text to standard output, one line for each string, after EngineTextFor has
 * prepared it.
 */
#include "cli/result_lines.h"

#include <cstdio>

#include "cli/terminal_text.h"

namespace pelko::cli {

void PrintEngineLine(const std::string& engineText, bool raw) {
    const std::string line = EngineTextFor(engineText, raw, stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

bool PrintResultStrings(const intptr_t* results, int count, bool raw) {
    bool nullSlot = false;
    // Strings start at index 1; a null one still takes a line, keeping lines and results in step.
    for (int i = 1; i <= count; ++i) {
        const char* text = reinterpret_cast<const char*>(results[i]);
        nullSlot = nullSlot || text == nullptr;
        PrintEngineLine(text ? text : "", raw);
    }
    return nullSlot;
}

}  // namespace pelko::cli
