/*
 * Turns one saved mail into result strings and returns their count. A QUICK command goes straight
 * to the quick scan; otherwise the mail is parsed into a tree, the root is opened again to read
 * its header lines in order, and the leaves are walked for body and attachments. These steps share
 * the results array, whose count in element 0 is zeroed before the first of them can fail. A
 * failed load or header pass goes through Fail, which releases the strings stored so far.
 */
#include "mime/decode_driver.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/date_field.h"
#include "codec/header_decode.h"
#include "core/ascii.h"
#include "core/error_text.h"
#include "core/result_array.h"
#include "core/text.h"
#include "mime/body_parts.h"
#include "mime/entity.h"
#include "mime/result_strings.h"
#include "pelko.h"

namespace pelko {

namespace {

constexpr int kLineSize = 4000;

int Fail(intptr_t* results, char* error, const char* text) {
    ReleaseResults(results);
    SetErrorText(error, text);
    return 0;
}

bool EndsWithCrLf(const std::string& line) {
    size_t n = line.size();
    return n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n';
}

// One line of the entity with its CR LF; a line longer than the line buffer
// is joined from its pieces, so no header byte is lost.
bool ReadWholeLine(MimeEntity& entity, bool first, std::vector<char>& buffer, std::string& line) {
    line.clear();
    int n = first ? entity.ReadFirstLine(buffer.data(), kLineSize)
                  : entity.ReadLine(buffer.data(), kLineSize);
    if (n < 0) return false;
    line.append(buffer.data(), static_cast<size_t>(n));
    // ReadLine gives at most 3999 bytes here, so a line of 10000 bytes arrives as 3999, 3999 and
    // 2002. The last line of the entity may have no line end; it is returned as it is once
    // ReadLine gives -1.
    while (!EndsWithCrLf(line) && (n = entity.ReadLine(buffer.data(), kLineSize)) >= 0)
        line.append(buffer.data(), static_cast<size_t>(n));
    return true;
}

std::string WithoutCrLf(const std::string& line) {
    return EndsWithCrLf(line) ? line.substr(0, line.size() - 2) : line;
}

// The header results of the full decode; false after a failure (already
// reported and the strings released).
bool ReadHeaderFields(MimeEntity& root, intptr_t* results, char* error, bool& bodyFollows) {
    std::vector<char> buffer(kLineSize + 1);
    std::string line;
    bodyFollows = false;
    if (!ReadWholeLine(root, true, buffer, line)) {
        Fail(results, error, "File size is zero.");
        return false;
    }
    if (FindChar(line.c_str(), ':') == nullptr) {
        Fail(results, error, "Invalid file.");
        return false;
    }
    // A field is held back until the next line shows that it is not continued, since it has to be
    // unfolded before it is stored.
    std::string pending = WithoutCrLf(line);
    int finished = 0;
    for (;;) {
        if (!ReadWholeLine(root, false, buffer, line)) {
            // The entity ended without a blank line. At least one field must have been completed
            // by the start of another, so a lone field with no blank line is refused.
            if (finished == 0) {
                Fail(results, error, "Invalid file.");
                return false;
            }
            StoreHeaderField(results, pending);
            StoreString(results, "Body: ");
            return true;
        }
        if (line.size() >= 2 && line[0] == '\r' && line[1] == '\n') {
            if (!pending.empty()) StoreHeaderField(results, pending);
            bodyFollows = true;
            return true;
        }
        // Tested before the search for a colon, because a continuation line need not contain one.
        if (ContinuesField(static_cast<unsigned char>(line[0]))) {
            pending.append(line, 0, line.size() - (EndsWithCrLf(line) ? 2 : 0));
            continue;
        }
        if (FindChar(line.c_str(), ':') == nullptr) {
            Fail(results, error, "Invalid file.");
            return false;
        }
        StoreHeaderField(results, pending);
        ++finished;
        pending = WithoutCrLf(line);
    }
}

}  // namespace

void StoreHeaderField(intptr_t* results, std::string field) {
    if (StartsNoCase(field.c_str(), "Date:")) {
        // The 64 spare bytes give the rewritten date room to be longer than the original; when the
        // conversion fails the field keeps its text.
        std::vector<char> buffer(field.size() + 64);
        std::memcpy(buffer.data(), field.c_str(), field.size() + 1);
        if (ConvertDateField(buffer.data(), buffer.size())) field = buffer.data();
    }
    char* decoded = DecodeHeaderText(field.c_str());
    // A field that cannot be decoded still takes a slot, as an empty string, so the later fields
    // keep their positions.
    AppendResult(results, decoded ? decoded : NewResultString(""));
}

int DecodeMailFile(const char* command, const char* mailFile, const char* outputDir,
                   intptr_t* results, char* error) {
    results[0] = 0;
    if (outputDir == nullptr) outputDir = "";
    int mode = kReplaceExisting;
    if (outputDir[0] == '>') mode = kNumberNew;
    else if (outputDir[0] == '<') mode = kNumberOld;
    // The mark is stepped over before the folder is stored: ">out/" gives kNumberNew and "out/".
    if (mode != kReplaceExisting) ++outputDir;

    if (StartsNoCase(command, "QUICK")) return QuickScan(command, mailFile, results, error);

    DecodeState state;
    state.results = results;
    state.error = error;
    state.head = EqualNoCase(command, std::strlen(command), PELKO_MIME_HEAD);
    state.noFiles = EqualNoCase(command, std::strlen(command), PELKO_MIME_GETNOF);
    state.prefixMode = mode;
    state.outputDir = outputDir;

    MimeMessage message;
    if (!message.Load(mailFile)) return Fail(results, error, "parse error");
    MimeEntity& root = *message.Root();
    // Load closes the view when it is done, so the root must be opened again before its lines can
    // be read.
    if (!root.OpenView()) return Fail(results, error, "Could not open body part.");
    bool bodyFollows = false;
    bool ok = ReadHeaderFields(root, results, error, bodyFollows);
    root.CloseView();
    if (!ok) return 0;
    // Without a blank line there is nothing to walk, and the count already includes the "Body: "
    // string.
    if (!bodyFollows) return static_cast<int>(results[0]);
    return WalkBodyParts(message, state);
}

}  // namespace pelko
