/*
 * pelko_host.h: the engine's interface for host languages that pass
 * Automation strings and variants (and for C callers that want to act as
 * such a host).
 *
 * Strings (PBSTR) point at their data; a 32-bit byte length sits in the
 * 4 bytes before it and two zero bytes follow it.  The engine reads a string
 * argument as zero-terminated 8-bit Shift_JIS (CP932) text and returns
 * strings allocated by byte length holding 8-bit text; variants hold wide
 * (UTF-16) text converted from CP932.  The layouts are those of 64-bit
 * Automation, so host code written for them reads the same memory.
 *
 * Every string the engine returns is released with PelkoSysFreeString, every
 * variant with PelkoVariantClear: allocation and release always pair inside
 * the engine, whatever allocator the host uses.
 */
#ifndef PELKO_HOST_H
#define PELKO_HOST_H

#include <stdint.h>

#include "pelko.h"
#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>
#endif

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

#ifdef _WIN32
/* On Windows the types are oleaut32's own: a host passes its BSTRs and
 * receives VARIANTs that SysFreeString and VariantClear release. */
typedef BSTR PBSTR;
typedef SAFEARRAYBOUND PSAFEARRAYBOUND;
typedef SAFEARRAY PSAFEARRAY;
typedef VARIANT PVARIANT;
#else
typedef char16_t* PBSTR;
#endif

/* Variant types the engine produces. */
#define PELKO_VT_EMPTY 0
#define PELKO_VT_BSTR 8
#define PELKO_VT_VARIANT 12
#define PELKO_VT_ARRAY 0x2000
#define PELKO_VT_ARRAY_OF_VARIANTS (PELKO_VT_ARRAY | PELKO_VT_VARIANT)

#ifndef _WIN32
typedef struct PSAFEARRAYBOUND {
    uint32_t cElements;
    int32_t lLbound;
} PSAFEARRAYBOUND;

/* One-dimensional safe array: the elements lie one after another at pvData. */
typedef struct PSAFEARRAY {
    uint16_t cDims;
    uint16_t fFeatures;
    uint32_t cbElements;
    uint32_t cLocks;
    void* pvData;
    PSAFEARRAYBOUND rgsabound[1];
} PSAFEARRAY;

/* 24 bytes: the type, three reserved words, a 16-byte union. */
typedef struct PVARIANT {
    uint16_t vt;
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        PBSTR bstrVal;        /* vt 8 */
        PSAFEARRAY* parray;   /* vt 0x200C */
        int64_t llVal;
        uint8_t bytes[16];
    } value;
} PVARIANT;
#endif

#ifndef _WIN32 /* Windows hosts use oleaut32's own services */
/* Strings.  A null PBSTR is the null string (length 0). */
PELKO_API PBSTR PelkoSysAllocStringByteLen(const char* bytes, uint32_t length); /* null bytes: zero-filled */
PELKO_API PBSTR PelkoSysAllocStringLen(const char16_t* chars, uint32_t count);  /* null chars: zero-filled */
PELKO_API PBSTR PelkoSysAllocString(const char16_t* chars);
PELKO_API uint32_t PelkoSysStringByteLen(PBSTR s);
PELKO_API uint32_t PelkoSysStringLen(PBSTR s);
PELKO_API void PelkoSysFreeString(PBSTR s);

/* Variants and safe arrays: 0 success, nonzero failure. */
PELKO_API void PelkoVariantInit(PVARIANT* v);
PELKO_API int32_t PelkoVariantClear(PVARIANT* v); /* frees its string or its array, sets vt 0 */
PELKO_API int32_t PelkoSafeArrayGetLBound(PSAFEARRAY* a, uint32_t dim, int32_t* bound);
PELKO_API int32_t PelkoSafeArrayGetUBound(PSAFEARRAY* a, uint32_t dim, int32_t* bound);
PELKO_API int32_t PelkoSafeArrayGetElement(PSAFEARRAY* a, const int32_t* index, void* element); /* deep copy */
PELKO_API int32_t PelkoSafeArrayDestroy(PSAFEARRAY* a);
#endif

/* A batch record in host form: BatchSendRecord with strings for its eight
 * text fields and without the callback pointer. */
typedef struct HostBatchSendRecord {
    PBSTR to;
    PBSTR from;
    PBSTR subject;
    PBSTR body;
    PBSTR files;
    PBSTR errorText;
    PBSTR controlFile;
    PBSTR currentLine;
    int32_t reserved;
    int32_t pause;
    int32_t groupSize;
    int32_t phase;
    int32_t result;
} HostBatchSendRecord;

/* Host entries: string arguments by address, numbers by address of an
 * int32_t, procedures by address of an intptr_t that holds them.  The caller
 * keeps its arguments; every result is the caller's to release (strings
 * with PelkoSysFreeString, variants with PelkoVariantClear).  docs/host.md. */

/* SendMail: PSendMail's fields; the empty string on success, else the
 * error text. */
PELKO_API PBSTR PELKO_STDCALL SendMail(PBSTR* server, PBSTR* to, PBSTR* from, PBSTR* subject, PBSTR* body, PBSTR* files);
/* RcvMail: PPOP3's fields; an array variant of its strings when it found
 * any (a null string is an empty element), else its error or status text
 * as a string variant. */
PELKO_API PVARIANT PELKO_STDCALL RcvMail(PBSTR* server, PBSTR* user, PBSTR* password, PBSTR* command, PBSTR* folder);
/* RcvMail2: RcvMail with *progress the address of a progress procedure
 * int (int32_t sequence, int32_t bytesSoFar), 0 for none. */
PELKO_API PVARIANT PELKO_STDCALL RcvMail2(PBSTR* server, PBSTR* user, PBSTR* password, PBSTR* command, PBSTR* folder,
                            intptr_t* progress);
/* ImapMail: PIMAP's fields, with RcvMail's conventions: an array variant of
 * its strings when it returned any, else its text (DELE's count, say). */
PELKO_API PVARIANT PELKO_STDCALL ImapMail(PBSTR* server, PBSTR* user, PBSTR* password, PBSTR* command, PBSTR* folder);
/* ReadMail: PMIME on the mail file, its lines selected by the option words
 * ("subject:from:", "nofile:", "nobody:"); an array variant of the lines,
 * else the error text as a string variant. */
PELKO_API PVARIANT PELKO_STDCALL ReadMail(PBSTR* mailFile, PBSTR* options, PBSTR* outputDir);
/* Batch sending (PSendMail2) over a host record; *callback is the address of
 * a procedure int32_t (HostBatchSendRecord*), 0 for none.  -1, -2 or the
 * number of mails sent. */
PELKO_API int32_t PELKO_STDCALL SendMail2(PBSTR* server, HostBatchSendRecord* record, intptr_t* callback);
/* PSortMail: the file names in their order, "error not directory", or ""
 * when nothing was selected. */
PELKO_API PVARIANT PELKO_STDCALL SortMail(PBSTR* folder, PBSTR* key, int32_t* flags, PBSTR* filter, int32_t* remove);
/* Base64: PBase64 operation *type (PELKO_BASE64_*) on the text up to its
 * zero byte; the result as a byte-length string (it may hold zeros). */
PELKO_API PBSTR PELKO_STDCALL Base64(PBSTR* text, int32_t* type);
/* SendMailEx: hands the mail to the companion program, which sends it in
 * the background and records the outcome in *logFile; the empty string once
 * the companion runs, else the reason. */
PELKO_API PBSTR PELKO_STDCALL SendMailEx(PBSTR* logFile, PBSTR* server, PBSTR* to, PBSTR* from, PBSTR* subject, PBSTR* body,
                           PBSTR* files);
/* DialHangUp: hangs up the dial-up connections; a text that says what was
 * done. */
PELKO_API PBSTR PELKO_STDCALL DialHangUp(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PELKO_HOST_H */
