// DialHangUp: ends the machine's dial-up connections through the
// remote-access library, loaded only for the call so that the engine loads
// where there is none.  The result describes the last connection hung up.
#include <cstdio>

#include "api/host_marshal.h"
#include "pelko_host.h"
#include "platform/dynamic_library.h"
#include "platform/remote_access.h"

namespace {

constexpr int kTableRecords = 8;
constexpr uint32_t kRecordSize = sizeof(PelkoRasConnection);
static_assert(kRecordSize == 412, "the library checks the record size");
// Formatted texts are at most 1024 bytes.
constexpr size_t kTextSize = 1024;

}  // namespace

extern "C" PELKO_API PBSTR PELKO_STDCALL DialHangUp(void) {
    using pelko::host::TextResult;
    pelko::platform::DynamicLibrary library(PELKO_RAS_LIBRARY);
    if (!library.loaded()) return TextResult("cannot load rasapi32.dll");
    auto enumerate = reinterpret_cast<PelkoRasEnumConnections>(library.Symbol("RasEnumConnectionsA"));
    if (enumerate == nullptr) return TextResult("notfound RasEnumConnectionsA in rasapi32.dll");
    auto hangUp = reinterpret_cast<PelkoRasHangUp>(library.Symbol("RasHangUpA"));
    if (hangUp == nullptr) return TextResult("notfound RasHangUpA in rasapi32.dll");

    char text[kTextSize] = "no connections";
    PelkoRasConnection table[kTableRecords] = {};
    table[0].size = kRecordSize;
    uint32_t bufferSize = sizeof table;
    uint32_t count = 0;
    if (enumerate(table, &bufferSize, &count) != 0) count = 0;
    // The library's count is trusted only as far as the table reaches.
    if (count > kTableRecords) count = kTableRecords;
    for (uint32_t i = 0; i < count; ++i) {
        PelkoRasConnection& connection = table[i];
        connection.entryName[PELKO_RAS_ENTRY_NAME - 1] = '\0';
        uint32_t code = hangUp(connection.handle);
        std::snprintf(text, sizeof text, "hangup complete. %s code=%d", connection.entryName, static_cast<int>(code));
    }
    return TextResult(text);
}
