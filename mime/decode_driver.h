// The decoder of one saved mail file behind PMIME: the command's behaviour,
// the header results, the quick scan and the full decode.
#ifndef PELKO_MIME_DECODE_DRIVER_H
#define PELKO_MIME_DECODE_DRIVER_H

#include <cstdint>
#include <string>

namespace pelko {

// Decodes `mailFile` as `command` asks ("GET", "GETNOF", "HEAD", "QUICK1",
// "QUICK2" and the longer commands that begin with them), storing result
// strings in `results` (element 0 is set to the count).  `outputDir` ends
// with a separator and may begin with '>' (number new files) or '<' (number
// old files).  Returns the count; 0 with a message in `error` (a buffer of
// PELKO_ERROR_SIZE bytes) on failure, when no string is left in the array.
int DecodeMailFile(const char* command, const char* mailFile, const char* outputDir,
                   intptr_t* results, char* error);

// Stores the result for one unfolded header field: a Date field rewritten
// to local time, then the header decoding.
void StoreHeaderField(intptr_t* results, std::string field);

// The quick scan: header fields, the first part's raw text and the names
// of attached files, read straight from the file.
int QuickScan(const char* command, const char* mailFile, intptr_t* results, char* error);

}  // namespace pelko

#endif
