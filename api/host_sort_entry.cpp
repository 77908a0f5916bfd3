// SortMail: PSortMail for host languages.  The names come back as a variant
// array in their order; a folder that is not one and a selection that is
// empty each give a text instead.
#include "api/host_marshal.h"
#include "pelko_host.h"
#include "platform/file.h"
#include "codec/text_mode.h"

using namespace pelko::host;

extern "C" PELKO_API PVARIANT PELKO_STDCALL SortMail(PBSTR* folder, PBSTR* key, int32_t* flags, PBSTR* filter,
                                       int32_t* remove) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    const char* dir = Arg(folder);
    if (dir[0] == '\0' || pelko::platform::GetPathKind(dir) != pelko::platform::PathKind::Folder)
        return MessageVariant("error not directory");
    int count = 0;
    char** list = PSortMail(&count, dir, Arg(key), flags ? static_cast<unsigned>(*flags) : 0u, Arg(filter),
                            remove ? *remove : 0);
    if (list == nullptr || count <= 0) {
        FreeMallocList(list, count > 0 ? count : 0);
        return MessageVariant("");
    }
    return MallocListVariant(list, count);
}
