/*
 * pelko.h: the engine's interface for C and C++ callers.
 *
 * C callers use the P* entry points below; C++ callers may also use the two
 * exported classes, PCStr (a growable byte string) and PSocket (one TCP
 * connection, also the FTP client).  All text is 8-bit: Japanese text is
 * Shift_JIS (CP932).  Every call runs to completion on the calling thread.
 *
 * Ownership in short: the caller owns every argument; strings the engine
 * returns in a result array are released with PFreeArray, the list of
 * PSortMail with free(); the `error` buffer is the caller's, of
 * PELKO_ERROR_SIZE bytes.  The docs/ pages named at each entry hold the
 * field grammars, the limits and every error text.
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

/* The size of the `error` buffer that PSendMail, PPOP3 and PMIME fill: every
 * message the engine writes there fits in these bytes with its terminator. */
#define PELKO_ERROR_SIZE 80

/* PSendMail: sends one mail over a connection of its own.  `server` is
 * "[HELO/]host[:port[:timeout]]"; `to` the tab-separated recipient field
 * (cc/bcc keywords, ">Name: value" head lines, ">#option" words); `from` the
 * sender, optionally with "\tUSER:PASSWORD[\tMECHANISM]" for SMTP AUTH;
 * `subject` and `body` may be null; `files` tab-separated
 * "PATH[|NAME[|TYPE]]" attachments or null.  Returns 1 when the server
 * accepted the mail, 0 with a text in `error` (PELKO_ERROR_SIZE bytes; not
 * cleared on success).  Nothing is allocated for the caller.  docs/smtp.md. */
PELKO_API int PSendMail(const char* server, const char* to, const char* from, const char* subject,
                        const char* body, const char* files, char* error);

/* PSendMail2: one mail per line of record->controlFile, record->groupSize
 * mails per connection (docs/smtp.md, "PSendMail2").  The caller owns the
 * record and every string in it; errorText (PELKO_ERROR_SIZE bytes) and
 * controlFile are required.  The engine sets currentLine (null again when
 * the call returns), phase and result, and calls `callback` (may be null)
 * before (phase 0) and after (phase 1) every send; a nonzero answer stops
 * the batch.  Returns the number of mails the server accepted. */
struct BatchSendRecord;
/* Called with the record before (phase 0) and after (phase 1) every send;
 * a nonzero answer stops the batch. */
typedef int (PELKO_STDCALL *BatchSendCallback)(struct BatchSendRecord* record);
typedef struct BatchSendRecord {
    char* to;          /* recipient field of the next mail (the callback may set it) */
    char* from;        /* as PSendMail, for every mail */
    char* subject;
    char* body;
    char* files;
    char* errorText;   /* text of the last failure */
    char* controlFile; /* path of the control file */
    char* currentLine; /* set by the engine: the line in hand */
    int32_t reserved;  /* not used */
    int32_t pause;     /* milliseconds after each group */
    int32_t groupSize; /* mails per connection; 0 or less: all */
    int32_t phase;     /* set by the engine: 0 before a send, 1 after it */
    int32_t result;    /* 1 or 0 for the mail just tried; at the end the count */
    BatchSendCallback callback;
} BatchSendRecord;
PELKO_API int PELKO_STDCALL PSendMail2(const char* server, BatchSendRecord* record);

/* Command words of PPOP3 (any case; docs/pop3.md, "Commands").  LIST, SIZE
 * and UIDL take an optional " n" or " n-m"; SAVE, SAVD and DELE a required
 * " n" or " n-m"; DELU " id,id,...". */
#define PELKO_POP3_STAT "STAT"
#define PELKO_POP3_LIST "LIST"
#define PELKO_POP3_SIZE "SIZE"
#define PELKO_POP3_UIDL "UIDL"
#define PELKO_POP3_SAVE "SAVE"
#define PELKO_POP3_SAVD "SAVD"
#define PELKO_POP3_SAVEALL "SAVEALL"
#define PELKO_POP3_SAVEALLD "SAVEALLD"
#define PELKO_POP3_DELE "DELE"
#define PELKO_POP3_DELU "DELU"

/* PPOP3: one POP3 dialogue for one command (log-in, command, QUIT).
 * `server` is "host[:port[:timeout]]"; `user` the name, optionally with
 * "\t" and the decimal address of a progress procedure; `password` the
 * secret, optionally behind "a " (APOP preferred) or "A " (APOP only);
 * `folder` receives saved mail (null: the temporary folder).  Fills
 * `resultArray` (PELKO_RESULT_SLOTS elements) and returns the count, 0 on
 * failure with a text in `error` (PELKO_ERROR_SIZE bytes; DELE and DELU
 * report there too).  Release the strings with PFreeArray.  docs/pop3.md. */
PELKO_API int PPOP3(const char* server, const char* user, const char* password, const char* command,
                    const char* folder, intptr_t* resultArray, char* error);

/* PIMAP: one IMAP dialogue for one command (log-in, command, LOGOUT), with
 * PPOP3's conventions: `server` is "host[:port[:timeout]]" with an optional
 * last field "starttls" or "tls" (ports 143 and 993); `user` the name,
 * optionally with "\t" and the decimal address of a progress procedure;
 * `command` one of LIST, STATUS, SEARCH, HEADERS, SAVE, SAVEALL, SAVENEW,
 * DELE, MOVE, FLAG with a mailbox and its arguments; `folder` receives saved
 * mail (null: the temporary folder).  Fills `resultArray` and returns the
 * count, 0 on failure with a text in `error` (PELKO_ERROR_SIZE bytes; DELE
 * and MOVE report their counts there).  Release the strings with
 * PFreeArray.  docs/imap.md. */
PELKO_API int PIMAP(const char* server, const char* user, const char* password, const char* command,
                    const char* folder, intptr_t* resultArray, char* error);

/* Command words of PMIME (any case; docs/mime.md, "Commands"). */
#define PELKO_MIME_GET "GET"       /* header fields, body, attachments written */
#define PELKO_MIME_GETNOF "GETNOF" /* as GET, nothing written */
#define PELKO_MIME_HEAD "HEAD"     /* header fields and lengths */
#define PELKO_MIME_QUICK1 "QUICK1" /* header fields only, straight from the file */
#define PELKO_MIME_QUICK2 "QUICK2" /* header fields, raw first part, part names */

/* PMIME: decodes the saved mail file `mailFile` into `resultArray`
 * (PELKO_RESULT_SLOTS elements; set element 0 to 0 first): header fields,
 * "Body: ..." and one "File: ..." line per attachment.  GET writes the
 * attachments into `outputDir` (a folder, optionally behind '>' or '<';
 * null: the temporary folder).  Returns the count, 0 with a text in `error`
 * (PELKO_ERROR_SIZE bytes).  Release the strings with PFreeArray.
 * docs/mime.md. */
PELKO_API int PMIME(const char* command, const char* mailFile, const char* outputDir,
                    intptr_t* resultArray, char* error);

/* Operations of PBase64. */
#define PELKO_BASE64_ENCODE 0 /* Base64 of `length` bytes, one line */
#define PELKO_BASE64_DECODE 1 /* Base64 text of `length` bytes to bytes */
#define PELKO_BASE64_WORD 2   /* zero-terminated Shift_JIS text as one ISO-2022-JP encoded word */
#define PELKO_BASE64_HEADER 3 /* zero-terminated header text decoded to Shift_JIS */

/* PBase64: writes the result of operation `type` on `input` into `output`
 * (`outputSize` bytes, emptied first) and returns its length; 0 for a null
 * input or output or an unknown type; -1 when decoded bytes filled the
 * output.  What each type gives for a short output is in docs/codec.md,
 * "PBase64".  Nothing is allocated. */
PELKO_API int PBase64(int type, const char* input, int length, char* output, int outputSize);
/* PFreeArray: releases the strings of a result array filled by PPOP3,
 * PIMAP or PMIME and returns their count; an array whose count lies outside 0..256
 * is left untouched.  The array itself stays the caller's. */
PELKO_API int PFreeArray(intptr_t* resultArray);
/* Text modes of PSetTextMode: which text the entries take and give.
 *   PELKO_TEXT_SPEC   (the default) CP932 (Shift_JIS) text; mail in other
 *                     charsets passes through as bytes
 *   PELKO_TEXT_CP932  CP932 text; mail in any charset is converted to it on
 *                     the way in (what CP932 lacks becomes U+3013 GETA MARK)
 *   PELKO_TEXT_UTF8   UTF-8 text everywhere: fields, results, names, keys,
 *                     file names; the host entries' strings are full UTF-16
 * docs/text.md. */
#define PELKO_TEXT_SPEC 0
#define PELKO_TEXT_CP932 1
#define PELKO_TEXT_UTF8 2
/* PSetTextMode: sets the text mode of the whole process and returns the
 * mode before the call, or -1 (nothing changed) for an unknown mode.  Each
 * entry reads the mode once when it starts, so a change while other threads
 * are inside the engine is safe: those calls finish in their mode. */
PELKO_API int PSetTextMode(int mode);
/* PelkoVersion: the engine's version text, a static string (not released). */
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

/* Kinds of failure that PLastFailure gives (docs/core.md, "PLastFailure").
 * The numbers are fixed. */
#define PELKO_FAILURE_NONE 0        /* the last entry succeeded */
#define PELKO_FAILURE_ARGUMENT 1    /* a field refused by the engine's checks; nothing was sent */
#define PELKO_FAILURE_CONNECT 2     /* no connection; detail: Connect's result */
#define PELKO_FAILURE_TIMED_OUT 3   /* no answer within the time-out; detail: the transport result */
#define PELKO_FAILURE_PEER_CLOSED 4 /* the server closed the connection; detail: the transport result */
#define PELKO_FAILURE_TLS 5         /* TLS not offered, refused or its handshake failed */
#define PELKO_FAILURE_LOGIN 6       /* the log-in was refused; detail: the SMTP reply code */
#define PELKO_FAILURE_REFUSED 7     /* a command refused by the server; detail: the SMTP reply code */
#define PELKO_FAILURE_LOCAL 8       /* a local file or resource: a file not read, made or written */
#define PELKO_FAILURE_PROTOCOL 9    /* an answer the protocol does not allow (too long, cut off) */
#define PELKO_FAILURE_CANCELED 10   /* the caller's progress procedure stopped the transfer */
/* PLastFailure: the kind of failure of the last PSendMail, PSendMail2,
 * PPOP3 or PIMAP call (or host entry built on them) that returned on the
 * calling thread, PELKO_FAILURE_NONE after a success or before any call;
 * `detail` (may be null) receives the number that goes with it (0 when
 * none).  The error text stays what it was; this tells its kind. */
PELKO_API int PLastFailure(int* detail);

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

/* The progress hook of PSocket's FTP transfers (SetTransferHook). */
typedef void (*PTransferHook)(void* context, int64_t bytesMoved);

/* Values of PSocket::abortState: why the object's waits now fail at once. */
#define PELKO_ABORT_NONE 0      /* not aborted */
#define PELKO_ABORT_TIMEOUT 1   /* a wait reached the time-out */
#define PELKO_ABORT_CLOSED (-3) /* the peer closed the connection */

/* Results of PSocket::Connect besides 0 and socket error numbers. */
#define PELKO_CONNECT_NO_SOCKET (-1)          /* no socket could be made (or the object is closing) */
#define PELKO_CONNECT_TIMED_OUT (-2)          /* no connection within the time-out */
#define PELKO_CONNECT_LOOKUP_NOT_STARTED (-3) /* the host look-up could not be started */

/*
 * PSocket: one TCP connection driven by asynchronous events that the engine
 * pumps itself while it waits, with a time-out for every wait.  Transport
 * results: 0 success, -1 nothing could be done (or closing), -2 time-out,
 * -3 closed by the peer, any other value a socket error number (10061
 * refused, 11001 host not found, ...).  The destructor ends a logged-in
 * FTP session, closes the socket and the log.  Assignment copies bit for
 * bit (both objects then share socket and buffers): do not assign objects.
 * docs/net.md (transport) and docs/ftp.md (FTP members, connection log).
 */
class PELKO_CLASS PSocket {
public:
    PSocket();
    ~PSocket();
    PSocket& operator=(const PSocket& other);

    /* Open: makes the socket (its handle, all ones on failure).  Close: shuts
     * the connection down and marks the object closing until the next
     * Connect.  Connect: opens a socket when there is none and connects with
     * a time-out of `timeoutSeconds` for every later wait; a transport
     * result.  Event: the event window's messages (engine use only). */
    unsigned Open();
    void Close();
    int Connect(const char* host, int port, int timeoutSeconds);
    void Event(unsigned message, uintptr_t messageWord, intptr_t eventWord);
    /* The host name of this end into `output` (maxLength + 1 bytes): its
     * length, 0 when unknown. */
    int GetMyDomainName(char* output, int maxLength);
    unsigned GetSocket();
    int IsConnect();   /* 0 from Close until a new socket, else 1 */
    int IsConnected(); /* 1 after a successful Connect, 0 after Close */
    void Flush();      /* does nothing */
    char* GetResp();   /* the last FTP reply, owned by the object */
    void Free(char* block); /* releases a block returned by Read */

    /* Line and block I/O; transport results.  ReadString: the next line
     * without its terminator into `output` (maxLength + 1 bytes).  Read: all
     * bytes received so far as a new block of *length bytes, null with
     * *status on failure; release it with Free. */
    int WriteString(const char* data, int length);
    int ReadString(char* output, int maxLength);
    char* Read(int* length, int* status, int peek);

    /* TLS on the open connection (see docs/net.md): 0, -1, -2 time-out,
     * -3 closed by the peer, -4 refused (the reason in GetResp()). */
    int StartTls(const char* serverName);

    /* Connection log: the FTP dialogue written to `fileName` (appended to
     * when `append` is nonzero), passwords masked; 0, or -1 when the file
     * cannot be opened or another writer holds it. */
    int OpenLog(const char* fileName, int append);
    void CloseLog();

    /* FTP client: the class of the server's reply (1-5, 0 without a code,
     * or a transport result when none could be read); FtpConnect and
     * FtpConnect2 give 0 logged in, 1 refused.  `type` of a transfer is 'A',
     * 'I' or 'L'; `command` the whole transfer command ("RETR name",
     * "STOR name", "LIST"). */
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
    /* Progress of the transfers of RetrieveFile and SendFile: `hook` gets
     * `context` and the bytes moved on the data connection so far, after
     * every block, on the calling thread; a null hook ends it.  The hook
     * stays with this object (not with a copy) until it is replaced or the
     * object goes.  docs/ftp.md, "Progress". */
    void SetTransferHook(PTransferHook hook, void* context);

private:
    int Create();
    int Wait(unsigned message);
    unsigned DoClose(unsigned handle);

    void WriteLog(const char* text);
    int Command(const char* command, const char* argument);
    int ReadDisplayLine();
    unsigned GetFTPPasvSocket();
    unsigned GetFTPListenSocket();
    int ReadMass(unsigned dataSocket, const char* fileName, intptr_t output);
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

    /* Helpers for IPv6 connections (net/socket_internals.h). */
    friend struct PSocketInternals;

public:
    /* The data members, in their interface order (the layout is part of the
     * interface).  Callers may read the members marked "read"; the others
     * belong to the engine: a caller must neither read meaning into them nor
     * write them.  Only the member functions above change any of them. */
    PSocketAddress peerAddress; /* read: the address connected to */
    uint32_t socketHandle;      /* engine: use GetSocket() */
    uintptr_t eventWindow;      /* engine */
    uintptr_t lookupHandle;     /* engine */
    int32_t abortState;         /* read: PELKO_ABORT_NONE (0); PELKO_ABORT_TIMEOUT (1) after a
                                 * time-out; PELKO_ABORT_CLOSED (-3) after the peer closed */
    uint32_t lastMessage;       /* engine */
    int32_t lastEventWord;      /* engine */
    int32_t stage;              /* engine: 0 look-up, 1 connecting, 2 connected */
    uint32_t lastError;         /* read: the socket error of the last failed connect or receive */
    int32_t timeoutMs;          /* read: the time-out that Connect set */
    PCStr sendBuffer;           /* engine */
    int32_t sendOffset;         /* engine */
    PCStr receiveBuffer;        /* engine */
    int32_t receiveOffset;      /* engine */
    int32_t closing;            /* engine: use IsConnect() */
    int32_t connected;          /* engine: use IsConnected() */
    int32_t replyDepth;         /* engine */
    char transferType;          /* read: the FTP type last requested */
    int32_t ftpLoggedIn;        /* read: 1 from an accepted greeting until FtpClose */
    int32_t ftpReplyCode;       /* read: the three-digit code of the last FTP reply */
    char response[1024];        /* engine: use GetResp() */
    char host[64];              /* read: the host Connect was given */
    int32_t port;               /* read: the port Connect was given */
    char user[64];              /* engine: kept for ReConnect */
    char password[64];          /* engine: kept for ReConnect; never read it */
    intptr_t logFile;           /* engine */
    int32_t passive;            /* read: 1 when transfers are passive */
};

#endif /* __cplusplus */

#endif /* PELKO_H */
