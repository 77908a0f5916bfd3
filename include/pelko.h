/*
 * pelko.h: the engine's interface for C and C++ callers.
 *
 * C callers use the P* entry points below; C++ callers may also use the two
 * exported classes, PCStr (a growable byte string) and PSocket (one TCP
 * connection, also the FTP client).  All text is 8-bit: Japanese text is
 * Shift_JIS (CP932).  Every call runs to completion on the calling thread.
 */
#ifndef PELKO_H
#define PELKO_H

#include <stdint.h>

#ifdef _WIN32
/* Pelko.dll: the module-definition file names the exported entries; the two
 * classes are exported by their declarations.  Callback types and the
 * entries that the standard calling convention serves carry PELKO_STDCALL. */
#define PELKO_API
#ifdef PELKO_BUILDING
#define PELKO_CLASS __declspec(dllexport)
#else
#define PELKO_CLASS
#endif
#define PELKO_STDCALL __stdcall
#else
#define PELKO_API __attribute__((visibility("default")))
#define PELKO_CLASS PELKO_API
#define PELKO_STDCALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result arrays of PPOP3 and PMIME: element 0 is the count, elements 1..256
 * point to strings allocated by the engine (an element may be null).  Release
 * them with PFreeArray. */
#define PELKO_RESULT_SLOTS 257

/* One request of a batch send (PSendMail2). */
struct BatchSendRecord;
/* Called with the record before (phase 0) and after (phase 1) every send;
 * a nonzero answer stops the batch. */
typedef int (PELKO_STDCALL *BatchSendCallback)(struct BatchSendRecord* record);
typedef struct BatchSendRecord {
    char* to;
    char* from;
    char* subject;
    char* body;
    char* files;
    char* errorText;
    char* controlFile;
    char* currentLine;
    int32_t reserved;
    int32_t pause;
    int32_t groupSize;
    int32_t phase;
    int32_t result;
    BatchSendCallback callback;
} BatchSendRecord;

PELKO_API int PSendMail(const char* server, const char* to, const char* from, const char* subject,
                        const char* body, const char* files, char* error);
/* Sends one mail per line of record->controlFile (see docs/smtp.md); returns
 * the number of mails the server accepted. */
PELKO_API int PELKO_STDCALL PSendMail2(const char* server, BatchSendRecord* record);
PELKO_API int PPOP3(const char* server, const char* user, const char* password, const char* command,
                    const char* folder, intptr_t* resultArray, char* error);
PELKO_API int PMIME(const char* command, const char* mailFile, const char* outputDir,
                    intptr_t* resultArray, char* error);
PELKO_API int PBase64(int type, const char* input, int length, char* output, int outputSize);
PELKO_API int PFreeArray(intptr_t* resultArray);
PELKO_API const char* PelkoVersion(void);

/* Dialogue trace of the calling thread: every line that its connections send
 * or receive (SMTP, POP3, FTP control) is handed to `hook` with `context`,
 * direction '>' sent or '<' received, without its line end; `text` is not
 * zero-terminated.  Passwords and log-in responses arrive masked as "****";
 * a message sent after DATA and the text of POP3 TOP and RETR arrive as
 * one count line ("[N bytes of message]", "[N lines of message text]").
 * A null hook ends the trace. */
typedef void (*PDialogueHook)(void* context, int direction, const char* text, int length);
PELKO_API void PSetDialogueHook(PDialogueHook hook, void* context);
/* PSortMail: the names of the saved mail files in `folder` (plain files, no
 * dot-files) that pass `filter` ("Name:=text", "Name:!text", "Name*:..."; null
 * or "" for none), ordered by the line that begins with `key` ("Date:",
 * "Subject*"; null or "" keeps the folder's order).  Flags: 1 descending, 2
 * with regard to case (else case is ignored); the order follows the process's
 * LC_COLLATE.  With `remove` nonzero the selected files are deleted and only
 * the names of files really deleted are returned.  Returns null (and *count 0)
 * when the folder is not a folder or nothing was selected; otherwise *count
 * names, then a null pointer.  The list and each name come from malloc:
 * free each name, then the list. */
#define PELKO_SORT_DESCENDING 1u
#define PELKO_SORT_CASE 2u
PELKO_API char** PSortMail(int* count, const char* folder, const char* key, unsigned flags,
                           const char* filter, int remove);

#ifdef __cplusplus
} /* extern "C" */

/*
 * PCStr: a heap block that grows in steps of the needed size plus 2048 bytes,
 * holds bytes with an explicit length and stays zero-terminated after every
 * append.  Running out of memory throws a char* ("PCStr out of space").
 * The assignment operator is a shallow copy: both objects then share one
 * block, and all but one of them must be Detach()ed before destruction.
 */
class PELKO_CLASS PCStr {
public:
    PCStr();
    ~PCStr();
    PCStr& operator=(const PCStr& other);

    void Add(char* p, int n);
    void Add(const char* p, int n) { Add(const_cast<char*>(p), n); }
    void AddStr(const char* s);
    void AddStr(char* s) { AddStr(static_cast<const char*>(s)); }
    void AddByte(int c);
    void Expand(int n);
    void Compact(int n);
    void Clear();
    void Detach();
    char* Find(int c);
    char* GetBuffer();
    int GetLength();
    int GetSize();
    int GetSpace();

    char* Buffer;
    char* SplitPos;
    int32_t Capacity;
    int32_t Length;
};

/* A 16-byte IPv4 socket address: family, port (network order), address
 * (network order), eight zero bytes. */
struct PSocketAddress {
    uint16_t family;
    uint16_t port;
    uint32_t address;
    uint8_t zero[8];
};

/*
 * PSocket: one TCP connection driven by asynchronous events that the engine
 * pumps itself while it waits, with a time-out for every wait.  Transport
 * results: 0 success, -1 nothing could be done (or closing), -2 time-out,
 * -3 closed by the peer, any other value a socket error number (10061
 * refused, 11001 host not found, ...).
 */
class PELKO_CLASS PSocket {
public:
    PSocket();
    ~PSocket();
    PSocket& operator=(const PSocket& other);

    unsigned Open();
    void Close();
    int Connect(const char* host, int port, int timeoutSeconds);
    void Event(unsigned message, uintptr_t messageWord, intptr_t eventWord);
    int GetMyDomainName(char* output, int maxLength);
    unsigned GetSocket();
    int IsConnect();
    int IsConnected();
    void Flush();
    char* GetResp();
    void Free(char* block);

    /* Line and block I/O. */
    int WriteString(const char* data, int length);
    int ReadString(char* output, int maxLength);
    char* Read(int* length, int* status, int peek);

    /* TLS on the open connection (see docs/net.md): 0, -1, -2 time-out,
     * -3 closed by the peer, -4 refused (the reason in GetResp()). */
    int StartTls(const char* serverName);

    /* Connection log. */
    int OpenLog(const char* fileName, int append);
    void CloseLog();

    /* FTP client. */
    int FtpConnect(const char* user, const char* password);
    int FtpConnect2(const char* firstUser, const char* firstPassword, const char* command,
                    const char* user, const char* password);
    int FtpCommand(const char* commandLine);
    void FtpClose();
    int ReConnect();
    int RetrieveFile(const char* command, const char* localFile, char type);
    int SendFile(const char* command, const char* localFile, char type);
    /* FTP over TLS, after Connect and before FtpConnect: AUTH TLS (or TLS
     * at once when implicitTls), then PBSZ 0 and PROT P. */
    int FtpSecure(int implicitTls);

private:
    int Create();
    int Wait(unsigned message);
    unsigned DoClose(unsigned handle);

    void WriteLog(const char* text);
    int Command(const char* command, const char* argument);
    int ReadDisplayLine();
    unsigned GetFTPPasvSocket();
    unsigned GetFTPListenSocket();
    int ReadMass(unsigned dataSocket, const char* fileName, int binary);
    int SendMass(unsigned dataSocket, const char* fileName, int binary);
    /* Further private helpers of the transport sources (net/). */
    int HasRoutedWindow();
    int WaitForData(int unconsumedBefore, int waitMs);
    long ReceiveIntoBuffer();
    void CompactReceiveBuffer();
    int TakeLine(char* output, int maxLength, int wholeFragment);
    char* TakeBuffered(int* length, int* status);

    /* Further private helpers of the FTP sources (ftp/). */
    int FtpGreeting(const char* userName, const char* userPassword);
    int FtpUserPass(const char* userName, const char* userPassword);
    int FtpTransfer(const char* command, const char* localFile, char type, int sending);
    int WaitDataSocket(unsigned dataSocket, int forWrite, int timeoutMs);
    unsigned AcceptDataConnection(unsigned listener);
    bool StartTimeoutTimer();
    void StopTimeoutTimer();
    int SecureDataConnection(unsigned dataSocket);
    void FinishProtectedUpload(unsigned dataSocket);

public:
    /* The data members, in their interface order; callers read them, only
     * the members above change them. */
    PSocketAddress peerAddress;
    uint32_t socketHandle;
    uintptr_t eventWindow;
    uintptr_t lookupHandle;
    int32_t abortState;
    uint32_t lastMessage;
    int32_t lastEventWord;
    int32_t stage;
    uint32_t lastError;
    int32_t timeoutMs;
    PCStr sendBuffer;
    int32_t sendOffset;
    PCStr receiveBuffer;
    int32_t receiveOffset;
    int32_t closing;
    int32_t connected;
    int32_t replyDepth;
    char transferType;
    int32_t ftpLoggedIn;
    int32_t ftpReplyCode;
    char response[1024];
    char host[64];
    int32_t port;
    char user[64];
    char password[64];
    intptr_t logFile;
    int32_t passive;
};

#endif /* __cplusplus */

#endif /* PELKO_H */
