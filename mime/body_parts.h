// Extraction of the body text and the attachments of a parsed mail: the walk
// over the leaves, the numbering of names that exist already, and safe
// target names.  The line decoders it uses live in codec/.
#ifndef PELKO_MIME_BODY_PARTS_H
#define PELKO_MIME_BODY_PARTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "codec/base64.h"

namespace pelko {

class MimeMessage;

// What a file that exists already under a target name becomes.
enum PrefixMode {
    kReplaceExisting = 0,  // deleted, the new file takes its name
    kNumberNew = 1,        // the new file gets a numbered name
    kNumberOld = 2,        // the old file moves to a numbered name
};

// State of one full decode, shared by the header pass and the walk.
struct DecodeState {
    intptr_t* results = nullptr;  // element 0 is the count
    char* error = nullptr;
    bool head = false;     // lengths only
    bool noFiles = false;  // names only, nothing written
    int prefixMode = kReplaceExisting;
    std::string outputDir;  // ends with a separator
    int bodySlot = 0;       // slot of the body string, 0 before there is one
    bool textDone = false;  // the first text leaf has been handled
    // The body string with the content of unnamed parts joined to it, until
    // it is written back to the body slot.
    std::string joinedBody;
    bool bodyJoined = false;
    Base64Decoder base64;   // shared by every line of every leaf
    // Per target path, the first number that may still be free: parts of
    // one mail that share a name never search the taken numbers again.
    std::unordered_map<std::string, int> nextNumber;
};

// Walks the leaves of `message`, storing the body and attachment strings;
// returns the final count, or 0 (strings released) when a leaf cannot be
// read.  After a file that cannot be written the count so far is returned
// with "file can't create" in the error text.
int WalkBodyParts(MimeMessage& message, DecodeState& state);

// When `path` (a zero-terminated text in a buffer of `size` bytes) names an
// existing file or folder, finds the first free "stem(n).ext".  Mode 1 makes
// `path` that name; mode 2 renames the existing file to it, so the new file
// takes the plain name.  False when no free name fits the buffer, or (mode
// 2) when the existing file cannot be moved.  With `next`, the search starts
// at *next (numbers below it are known to be taken) and *next becomes the
// number after the one used.
bool NumberExistingName(char* path, size_t size, int mode, int* next = nullptr);

// The longest file name the decoder writes, counted as the file system
// may need it (see FitFileName), and the least of an over-long name's start
// that its shortened form keeps.
constexpr size_t kMaxNameCost = 240;
constexpr size_t kMinKeptStem = 8;

// `name` as a file name for a path that leaves `room` bytes for it:
// unchanged when it fits there and within kMaxNameCost, else its start, "~",
// eight hex digits of a hash of the whole name, and its extension when that
// is 16 bytes or less, short enough to leave room for a number "(n)" too.  Every byte of
// 128 or more counts as three, since the file system may store a Shift_JIS
// character as three bytes; a character is never cut in two.  False when
// the room cannot hold even a short form.
bool FitFileName(const std::string& name, size_t room, std::string& out);

// The text after the last '\' or '/' of `path` (Shift_JIS-aware).
std::string BaseName(const std::string& path);

// A name from a mail made fit to be one file in the output folder: its base
// name, without CR, LF or any other control byte (each becomes '_') and
// without any '/'.  An empty name, "." and ".." become "noname".
std::string SafeFileName(const std::string& name);

}  // namespace pelko

#endif
