// What every host-language entry shares: reading string arguments, making
// string and variant results, turning the C entries' string lists into
// variant arrays, and the FieldText holder that keeps an 8-bit copy of one
// text field of a host record.
#ifndef PELKO_API_HOST_MARSHAL_H
#define PELKO_API_HOST_MARSHAL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "pelko_host.h"

namespace pelko::host {

constexpr char kNoSafeArray[] = "Can't Create Safearray";
// The error buffer that the host entries hand to the C entries.
constexpr size_t kErrorBufferSize = PELKO_ERROR_SIZE;

// A string argument as zero-terminated 8-bit text: "" for a null address or
// a null string.
const char* Arg(PBSTR* argument);

// A byte-length string holding the 8-bit text (the result of SendMail,
// SendMailEx, DialHangUp, Base64).
PBSTR TextResult(const char* text);
PBSTR TextResult(const char* text, size_t length);

// A variant of type 8 holding the wide (CP932-converted) form of the text.
PVARIANT MessageVariant(const char* text);

// A variant array (type 0x200C, lower bound 0) of the wide forms of the
// strings in order; a null string gives an empty element.  When the array
// cannot be made, the message variant "Can't Create Safearray".
PVARIANT StringsVariant(const char* const* strings, size_t count);

// The array variant of a result array filled by PPOP3 or PMIME (element 0
// the count, then the strings); the strings are released as PFreeArray does,
// whatever the outcome.
PVARIANT ResultArrayVariant(intptr_t* resultArray);

// A C entry that receives mail into a result array (PPOP3, PIMAP).
using ReceiveEntry = int (*)(const char* server, const char* user, const char* password, const char* command,
                             const char* folder, intptr_t* resultArray, char* error);
// Calls it with the five fields: the array variant of its strings when it
// returned any, else the message variant of its text (a failure, or a
// count such as DELE's); nothing it allocated stays allocated.
PVARIANT CallReceiveEntry(ReceiveEntry entry, const char* server, const char* user, const char* password,
                          const char* command, const char* folder);

// The array variant of a list of `count` strings from malloc (the list of
// PSortMail); the strings and the list are released with free.
PVARIANT MallocListVariant(char** list, int count);
// Releases such a list without making a variant (a null list is allowed).
void FreeMallocList(char** list, int count);

// An 8-bit copy of one text field of a host record, tied to that field.
// Bind copies the field's bytes and turns the field into its wide form, so
// that a host callback sees an ordinary host string; Refresh takes the
// field's current wide text again (and with `restore` turns the field back
// into a byte-length 8-bit string); the copy is released with the holder.
class FieldText {
public:
    explicit FieldText(PBSTR* field);
    FieldText(const FieldText&) = delete;
    FieldText& operator=(const FieldText&) = delete;

    void Bind();
    void Refresh(bool restore);
    const char* Text() const { return copy_.c_str(); }
    bool Empty() const { return copy_.empty(); }

private:
    PBSTR* field_;
    std::string copy_;
};

// Replaces the string in `*field` (freeing the old one) by the wide form
// of `text`.
void SetWideField(PBSTR* field, const char* text);

}  // namespace pelko::host

#endif
