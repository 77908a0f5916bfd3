/* A C caller of Pelko.dll as a host-language program sees it: the library is
 * loaded with LoadLibrary, every entry is found by its exported name, and the
 * host entries are called through the standard convention with real BSTRs
 * and VARIANTs of oleaut32, against the local servers (Postfix, Dovecot).
 * Settings come from the environment that caller_peers.sh sets from the
 * servers' env file.  Prints one line per check and "N passed, N failed". */
#include <windows.h>
#include <oleauto.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pelko.h"
#include "pelko_host.h"

typedef BSTR(__stdcall* SendMailFn)(BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*);
typedef VARIANT(__stdcall* RcvMailFn)(BSTR*, BSTR*, BSTR*, BSTR*, BSTR*);
typedef VARIANT(__stdcall* ReadMailFn)(BSTR*, BSTR*, BSTR*);
typedef BSTR(__stdcall* Base64Fn)(BSTR*, int32_t*);
typedef BSTR(__stdcall* DialHangUpFn)(void);
typedef BSTR(__stdcall* SendMailExFn)(BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*, BSTR*);
typedef int(__stdcall* PSendMail2Fn)(const char*, BatchSendRecord*);
typedef int (*PSendMailFn)(const char*, const char*, const char*, const char*, const char*, const char*, char*);
typedef char** (*PSortMailFn)(int*, const char*, const char*, unsigned, const char*, int);
typedef const char* (*PelkoVersionFn)(void);
typedef int32_t(__stdcall* SendMail2Fn)(BSTR*, HostBatchSendRecord*, intptr_t*);
typedef VARIANT(__stdcall* SortMailFn)(BSTR*, BSTR*, int32_t*, BSTR*, int32_t*);

static int passed, failed;

static void Check(int ok, const char* what, const char* detail) {
    printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what, detail ? ": " : "", detail ? detail : "");
    if (ok) ++passed;
    else ++failed;
}

static const char* Env(const char* name) {
    const char* value = getenv(name);
    if (value == NULL || *value == '\0') {
        fprintf(stderr, "caller test: %s is not set\n", name);
        exit(2);
    }
    return value;
}

/* A host string argument: 8-bit text in a byte-length BSTR. */
static BSTR Arg(const char* text) { return SysAllocStringByteLen(text, (UINT)strlen(text)); }

/* The 8-bit text of a byte-length BSTR result (static buffer). */
static const char* Bytes(BSTR s) {
    static char text[2048];
    UINT n = SysStringByteLen(s);
    if (n >= sizeof text) n = sizeof text - 1;
    memcpy(text, s ? (const char*)s : "", n);
    text[n] = '\0';
    return text;
}

/* Element i of a variant array as CP932 text (static buffer); "" when the
 * variant is no array or the element is missing. */
static const char* Element(VARIANT* v, LONG i) {
    static char text[2048];
    text[0] = '\0';
    if (V_VT(v) != (VT_ARRAY | VT_VARIANT)) return text;
    VARIANT e;
    VariantInit(&e);
    if (FAILED(SafeArrayGetElement(V_ARRAY(v), &i, &e))) return text;
    if (V_VT(&e) == VT_BSTR && V_BSTR(&e) != NULL)
        WideCharToMultiByte(932, 0, V_BSTR(&e), -1, text, sizeof text, NULL, NULL);
    VariantClear(&e);
    return text;
}

static LONG Count(VARIANT* v) {
    LONG lower = 0, upper = -1;
    if (V_VT(v) != (VT_ARRAY | VT_VARIANT)) return -1;
    SafeArrayGetLBound(V_ARRAY(v), 1, &lower);
    SafeArrayGetUBound(V_ARRAY(v), 1, &upper);
    return upper - lower + 1;
}

static const char* Message(VARIANT* v) {
    static char text[512];
    text[0] = '\0';
    if (V_VT(v) == VT_BSTR && V_BSTR(v) != NULL)
        WideCharToMultiByte(932, 0, V_BSTR(v), -1, text, sizeof text, NULL, NULL);
    return text;
}

/* Called through the standard convention before (phase 0) and after
 * (phase 1) every send: before it, the record's line becomes the recipient. */
static int callbacks;
static int __stdcall RecipientFromLine(BatchSendRecord* record) {
    ++callbacks;
    if (record->phase == 0) record->to = record->currentLine;
    return 0;
}

/* SendMail2's procedure, by the standard convention: the record's strings
 * are wide during the run, so the line is the recipient as it stands. */
static int hostCallbacks;
static int32_t __stdcall HostRecipientFromLine(HostBatchSendRecord* record) {
    ++hostCallbacks;
    if (record->phase == 0) {
        SysFreeString(record->to);
        record->to = SysAllocString(record->currentLine);
    }
    return 0;
}

int main(void) {
    const char* smtp = Env("PELKO_WIN_SMTP");
    const char* pop3 = Env("PELKO_WIN_POP3");
    const char* user = Env("PELKO_WIN_POP3_USER");
    const char* password = Env("PELKO_WIN_POP3_PASS");
    const char* work = Env("PELKO_WIN_WORK");  /* a fresh folder */
    const char* expected = Env("PELKO_WIN_EXPECTED_SUBJECT");

    HMODULE dll = LoadLibraryA("Pelko.dll");
    Check(dll != NULL, "LoadLibrary Pelko.dll", NULL);
    if (dll == NULL) return 1;

    static const char* const kEntries[] = {"PSendMail", "_PSendMail2@8", "PPOP3", "PMIME", "PSortMail", "PBase64",
                                           "PFreeArray", "PelkoVersion", "SendMail", "RcvMail", "RcvMail2",
                                           "ReadMail", "Base64", "SendMailEx", "DialHangUp", "SendMail2",
                                           "SortMail"};
    int found = 0;
    for (size_t i = 0; i < sizeof kEntries / sizeof kEntries[0]; ++i) {
        if (GetProcAddress(dll, kEntries[i]) != NULL) ++found;
        else Check(0, "GetProcAddress", kEntries[i]);
    }
    Check(found == (int)(sizeof kEntries / sizeof kEntries[0]), "every entry found by its exported name", NULL);
    Check(GetProcAddress(dll, "PSendMail2") == NULL, "PSendMail2 only under its decorated name", NULL);

    PelkoVersionFn version = (PelkoVersionFn)(void*)GetProcAddress(dll, "PelkoVersion");
    Check(version != NULL && strstr(version(), "PELKO.DLL") != NULL, "PelkoVersion", version ? version() : NULL);

    /* Base64 through the host entry: type 0 encodes, type 1 decodes. */
    Base64Fn base64 = (Base64Fn)(void*)GetProcAddress(dll, "Base64");
    BSTR text = Arg("abc");
    int32_t type = 0;
    BSTR encoded = base64(&text, &type);
    Check(strcmp(Bytes(encoded), "YWJj") == 0, "Base64 type 0 of abc", Bytes(encoded));
    type = 1;
    BSTR decoded = base64(&encoded, &type);
    Check(strcmp(Bytes(decoded), "abc") == 0, "Base64 type 1 back", Bytes(decoded));
    SysFreeString(text);
    SysFreeString(encoded);
    SysFreeString(decoded);

    /* SendMail to Postfix: an empty result is success. */
    SendMailFn sendMail = (SendMailFn)(void*)GetProcAddress(dll, "SendMail");
    BSTR server = Arg(smtp), to = Arg("alice@example.org"), from = Arg("Sender <sender@example.org>");
    BSTR subject = Arg("\x83\x65\x83\x58\x83\x67 from Windows"), body = Arg("Hello from Pelko.dll\r\n"), files = NULL;
    BSTR result = sendMail(&server, &to, &from, &subject, &body, &files);
    Check(result != NULL && SysStringByteLen(result) == 0, "SendMail to Postfix", Bytes(result));
    SysFreeString(result);

    /* PSendMail2 through its decorated name, one mail per control-file line. */
    char control[MAX_PATH];
    snprintf(control, sizeof control, "%s\\batch.txt", work);
    FILE* list = fopen(control, "wb");
    if (list != NULL) {
        fputs("bob@example.org\r\ncarol@example.org\r\n", list);
        fclose(list);
    }
    PSendMail2Fn batch = (PSendMail2Fn)(void*)GetProcAddress(dll, "_PSendMail2@8");
    char error[256] = "";
    BatchSendRecord record;
    memset(&record, 0, sizeof record);
    record.from = "sender@example.org";
    record.subject = "batch";
    record.body = "one of two";
    record.errorText = error;
    record.controlFile = control;
    record.callback = RecipientFromLine;
    int sent = batch(smtp, &record);
    char detail[64];
    snprintf(detail, sizeof detail, "%d sent, %d callbacks %s", sent, callbacks, error);
    Check(sent == 2 && callbacks == 4, "_PSendMail2@8 sends one mail per line, calling back", detail);

    /* SendMail2 over a record of strings, with a standard-convention procedure. */
    SendMail2Fn hostBatch = (SendMail2Fn)(void*)GetProcAddress(dll, "SendMail2");
    HostBatchSendRecord host;
    memset(&host, 0, sizeof host);
    host.from = Arg("sender@example.org");
    host.subject = Arg("host batch");
    host.body = Arg("one of two");
    host.controlFile = Arg(control);
    intptr_t procedure = (intptr_t)HostRecipientFromLine;
    BSTR hostServer = Arg(smtp);
    int32_t hostSent = hostBatch ? hostBatch(&hostServer, &host, &procedure) : -100;
    snprintf(detail, sizeof detail, "%d sent, %d callbacks, result %d", (int)hostSent, hostCallbacks, (int)host.result);
    Check(hostSent == 2 && hostCallbacks == 4 && host.result == 2, "SendMail2 sends one mail per line, calling back",
          detail);
    /* At the end the control file name is 8-bit text again. */
    Check(host.controlFile != NULL && SysStringByteLen(host.controlFile) == strlen(control) &&
              memcmp(host.controlFile, control, strlen(control)) == 0,
          "SendMail2 gives the control file back as 8-bit text", NULL);
    SysFreeString(host.to); SysFreeString(host.from); SysFreeString(host.subject); SysFreeString(host.body);
    SysFreeString(host.files); SysFreeString(host.errorText); SysFreeString(host.controlFile);
    SysFreeString(host.currentLine); SysFreeString(hostServer);

    /* RcvMail STAT and SAVEALL from Dovecot, then ReadMail on the saved file. */
    RcvMailFn rcvMail = (RcvMailFn)(void*)GetProcAddress(dll, "RcvMail");
    BSTR pserver = Arg(pop3), puser = Arg(user), ppass = Arg(password), command = Arg("STAT");
    char inbox[MAX_PATH];
    snprintf(inbox, sizeof inbox, "%s\\inbox", work);
    CreateDirectoryA(inbox, NULL);
    BSTR folder = Arg(inbox);
    VARIANT stat = rcvMail(&pserver, &puser, &ppass, &command, &folder);
    Check(Count(&stat) == 1 && atoi(Element(&stat, 0)) >= 1, "RcvMail STAT", V_VT(&stat) == VT_BSTR ? Message(&stat) : Element(&stat, 0));
    VariantClear(&stat);
    SysFreeString(command);
    command = Arg("SAVEALL");
    VARIANT saved = rcvMail(&pserver, &puser, &ppass, &command, &folder);
    char savedFile[MAX_PATH] = "";
    if (Count(&saved) >= 1) snprintf(savedFile, sizeof savedFile, "%s", Element(&saved, 0));
    Check(savedFile[0] != '\0' && GetFileAttributesA(savedFile) != INVALID_FILE_ATTRIBUTES, "RcvMail SAVEALL saves a file",
          V_VT(&saved) == VT_BSTR ? Message(&saved) : savedFile);
    VariantClear(&saved);

    ReadMailFn readMail = (ReadMailFn)(void*)GetProcAddress(dll, "ReadMail");
    BSTR mailFile = Arg(savedFile), options = Arg("subject:from:");
    char outDir[MAX_PATH];
    snprintf(outDir, sizeof outDir, "%s\\decoded", work);
    CreateDirectoryA(outDir, NULL);
    BSTR output = Arg(outDir);
    VARIANT lines = readMail(&mailFile, &options, &output);
    char want[512];
    snprintf(want, sizeof want, "Subject: %s", expected);
    Check(Count(&lines) >= 1 && strncmp(Element(&lines, 0), want, strlen(want)) == 0, "ReadMail on the saved file",
          V_VT(&lines) == VT_BSTR ? Message(&lines) : Element(&lines, 0));
    VariantClear(&lines);

    /* PSortMail over the saved mail: the list is global memory. */
    PSortMailFn sortMail = (PSortMailFn)(void*)GetProcAddress(dll, "PSortMail");
    int count = 0;
    char** names = sortMail(&count, inbox, "Date:", 0, NULL, 0);
    Check(names != NULL && count >= 1 && GlobalSize(names) >= (SIZE_T)(count + 1) * sizeof(char*),
          "PSortMail lists the saved mail in global memory", names ? names[0] : NULL);

    /* SortMail through its standard-convention export: the same order as
     * PSortMail, and the folder error as a string variant. */
    SortMailFn hostSort = (SortMailFn)(void*)GetProcAddress(dll, "SortMail");
    BSTR sortFolder = Arg(inbox), sortKey = Arg("Date:"), sortFilter = Arg("");
    int32_t sortFlags = 0, sortRemove = 0;
    VARIANT sorted = hostSort(&sortFolder, &sortKey, &sortFlags, &sortFilter, &sortRemove);
    Check(Count(&sorted) == count && count >= 1 && names != NULL && strcmp(Element(&sorted, 0), names[0]) == 0,
          "SortMail lists the saved mail as PSortMail does", V_VT(&sorted) == VT_BSTR ? Message(&sorted) : Element(&sorted, 0));
    VariantClear(&sorted);
    char missing[MAX_PATH];
    snprintf(missing, sizeof missing, "%s\\no-such-folder", work);
    SysFreeString(sortFolder);
    sortFolder = Arg(missing);
    VARIANT refused = hostSort(&sortFolder, &sortKey, &sortFlags, &sortFilter, &sortRemove);
    Check(V_VT(&refused) == VT_BSTR && strcmp(Message(&refused), "error not directory") == 0,
          "SortMail refuses a missing folder", Message(&refused));
    VariantClear(&refused);
    SysFreeString(sortFolder); SysFreeString(sortKey); SysFreeString(sortFilter);
    if (names != NULL) {
        for (int i = 0; i < count; ++i) GlobalFree(names[i]);
        GlobalFree(names);
    }

    /* The TLS forms of the server field, through the host entries: STARTTLS
     * and implicit TLS to Postfix, STLS and implicit TLS from Dovecot (the
     * test CA from PELKO_CA_FILE), and a certificate for another name
     * refused with its reason. */
    static const char* const kTlsSends[][2] = {{"PELKO_WIN_SMTP_STARTTLS", "SendMail over STARTTLS"},
                                               {"PELKO_WIN_SMTP_TLS", "SendMail over implicit TLS"}};
    for (size_t i = 0; i < sizeof kTlsSends / sizeof kTlsSends[0]; ++i) {
        BSTR tlsServer = Arg(Env(kTlsSends[i][0]));
        BSTR sentOver = sendMail(&tlsServer, &to, &from, &subject, &body, &files);
        Check(sentOver != NULL && SysStringByteLen(sentOver) == 0, kTlsSends[i][1], Bytes(sentOver));
        SysFreeString(sentOver);
        SysFreeString(tlsServer);
    }
    BSTR wrongName = Arg(Env("PELKO_WIN_SMTP_TLS_WRONG_NAME"));
    BSTR refusedSend = sendMail(&wrongName, &to, &from, &subject, &body, &files);
    Check(strcmp(Bytes(refusedSend), "Cant connect Server TLS certificate for another name") == 0,
          "SendMail refuses a certificate for another name", Bytes(refusedSend));
    SysFreeString(refusedSend);
    SysFreeString(wrongName);
    static const char* const kTlsReceives[][2] = {{"PELKO_WIN_POP3_STARTTLS", "RcvMail STAT over STLS"},
                                                  {"PELKO_WIN_POP3_TLS", "RcvMail STAT over implicit TLS"}};
    for (size_t i = 0; i < sizeof kTlsReceives / sizeof kTlsReceives[0]; ++i) {
        BSTR tlsServer = Arg(Env(kTlsReceives[i][0]));
        BSTR statCommand = Arg("STAT");
        VARIANT tlsStat = rcvMail(&tlsServer, &puser, &ppass, &statCommand, &folder);
        Check(Count(&tlsStat) == 1 && atoi(Element(&tlsStat, 0)) >= 1, kTlsReceives[i][1],
              V_VT(&tlsStat) == VT_BSTR ? Message(&tlsStat) : Element(&tlsStat, 0));
        VariantClear(&tlsStat);
        SysFreeString(statCommand);
        SysFreeString(tlsServer);
    }

    /* SendMailEx starts the companion Mavlet.exe, which the build puts beside
     * Pelko.dll and this program: it sends the mail in the background and
     * records "sent SERVER TO" in the log the request names. */
    SendMailExFn sendMailEx = (SendMailExFn)(void*)GetProcAddress(dll, "SendMailEx");
    char logPath[MAX_PATH];
    snprintf(logPath, sizeof logPath, "%s\\background.log", work);
    BSTR log = Arg(logPath), exSubject = Arg("background from Windows");
    BSTR started = sendMailEx(&log, &server, &to, &from, &exSubject, &body, &files);
    Check(started != NULL && SysStringByteLen(started) == 0, "SendMailEx starts Mavlet.exe", Bytes(started));
    SysFreeString(started);
    char entry[512] = "";
    for (int i = 0; i < 300 && strstr(entry, "  sent ") == NULL; ++i) { /* up to 30 s */
        FILE* f = fopen(logPath, "rb");
        if (f != NULL) {
            size_t n = fread(entry, 1, sizeof entry - 1, f);
            entry[n] = '\0';
            fclose(f);
        }
        if (strstr(entry, "  sent ") == NULL) Sleep(100);
    }
    Check(strstr(entry, "  sent ") != NULL && strstr(entry, "alice@example.org") != NULL,
          "Mavlet.exe sends the mail and logs it", entry);
    SysFreeString(log); SysFreeString(exSubject);

    /* DialHangUp answers whatever the machine's remote-access library has. */
    DialHangUpFn hangUp = (DialHangUpFn)(void*)GetProcAddress(dll, "DialHangUp");
    BSTR hung = hangUp();
    Check(hung != NULL && SysStringByteLen(hung) > 0, "DialHangUp answers", Bytes(hung));
    SysFreeString(hung);

    SysFreeString(server); SysFreeString(to); SysFreeString(from); SysFreeString(subject); SysFreeString(body);
    SysFreeString(pserver); SysFreeString(puser); SysFreeString(ppass); SysFreeString(command); SysFreeString(folder);
    SysFreeString(mailFile); SysFreeString(options); SysFreeString(output);
    FreeLibrary(dll);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
