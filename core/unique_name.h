// Time-stamped unique file names in a folder: folder + '/' + the local
// time as YYYYMMDD-HHMMSS + a counter ("00".."99", then "100", "101", ...)
// + ".txt", for instance "/var/mail/20070303-15300000.txt".
#ifndef PELKO_CORE_UNIQUE_NAME_H
#define PELKO_CORE_UNIQUE_NAME_H

#include <cstddef>

#include "platform/file.h"

namespace pelko {

// Size of every name buffer that receives a unique name.
constexpr size_t kUniqueNameSize = 512;
// The longest folder accepted: leaves room for '/', the time stamp, a
// counter of three digits and ".txt" in a 512-byte buffer.
constexpr size_t kUniqueFolderMax = 488;

// Writes into `out` (kUniqueNameSize bytes) the first name of the current
// second whose path is not an existing file (a folder of that name does not
// count), and returns `out`.  '/' is put between folder and time stamp
// unless the folder ends with '/'.  The name is only free at the moment of
// the test; use CreateUniqueFile when the file is to be made at once.
// A null folder, a folder longer than kUniqueFolderMax characters, or a
// counter that no longer fits the buffer gives an empty `out` ("").
char* MakeUniqueName(const char* folder, char* out);

// Makes a unique name as MakeUniqueName does and creates that file
// exclusively with owner-only permissions; a name taken by a file or a
// folder, also by another creator meanwhile, makes it try the next counter.
// When the thread's last file was made in the same folder and second, the
// search starts after its counter, so a burst of files takes rising
// counters at one creation each instead of testing every name taken so far
// (it goes back to 00 only when nothing fits past it).  Returns the
// open handle (read and write) with the name in `out`, or kInvalidFile with
// `out` empty.
platform::FileHandle CreateUniqueFile(const char* folder, char* out);
// Moves the finished file `from` to a unique name of `folder`, chosen as
// CreateUniqueFile chooses it and never replacing an entry; true with the
// name in `out`, else false with `out` empty and `from` where it was.
bool MoveToUniqueName(const char* from, const char* folder, char* out);

}  // namespace pelko

#endif
