// The remote-access ("rasapi32") library's interface as the engine calls it:
// enumerate the dial-up connections into a table of 412-byte records, hang
// one up by its handle.  A provider of the library implements these two
// functions with these layouts.
#ifndef PELKO_PLATFORM_REMOTE_ACCESS_H
#define PELKO_PLATFORM_REMOTE_ACCESS_H

#include <stdint.h>

/* The library's own calling convention: the standard one on Windows. */
#ifdef _WIN32
#define PELKO_RAS_CALL __stdcall
#else
#define PELKO_RAS_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define PELKO_RAS_LIBRARY "rasapi32"
#define PELKO_RAS_ENTRY_NAME 257
#define PELKO_RAS_DEVICE_TYPE 17
#define PELKO_RAS_DEVICE_NAME 129

/* One connection record in its 412-byte form.  The handle keeps the 32-bit
 * slot of that form: remote-access handles are small numbers, and the
 * record size is what the library checks. */
typedef struct PelkoRasConnection {
    uint32_t size; /* 412, set by the caller in the first record */
    uint32_t handle;
    char entryName[PELKO_RAS_ENTRY_NAME];
    char deviceType[PELKO_RAS_DEVICE_TYPE];
    char deviceName[PELKO_RAS_DEVICE_NAME];
} PelkoRasConnection;

/* RasEnumConnectionsA(table, &bufferSize, &count): 0 on success. */
typedef uint32_t (PELKO_RAS_CALL *PelkoRasEnumConnections)(PelkoRasConnection* table, uint32_t* bufferSize, uint32_t* count);
/* RasHangUpA(handle): 0 on success, else an error code. */
typedef uint32_t (PELKO_RAS_CALL *PelkoRasHangUp)(uintptr_t handle);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
