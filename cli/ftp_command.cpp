// pelko ftp: connects to an FTP server, logs in and runs the actions given on
// the command line in order (retrievals, stores, raw commands, passive mode),
// printing each reply.  Transfers to a terminal show a progress bar, fed by
// the connection's transfer hook and drawn by a thread of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/session_options.h"
#include "cli/terminal_text.h"
#include "cli/tls_options.h"
#include "pelko.h"
#include "platform/code_page.h"

namespace pelko::cli {

namespace {

// The shared TLS text is joined in between literals, and the line about data connections after it
// continues its last option, so the two have to stay together.
const char kFtpUsage[] =
    "usage: pelko ftp --server HOST[:PORT] --user NAME [--password SECRET]\n"
    "                 [--timeout SECONDS] [--log FILE] [--append-log] [--no-progress]\n"
    "                 [--starttls | --tls] [--ca-file FILE] [-v|--verbose] ACTION...\n"
    "\n"
    "Connects to an FTP server (port 21 unless given), logs in and runs the actions\n"
    "in order; the first one that fails ends the run. Each reply is printed. An IPv6\n"
    "HOST goes in brackets (--server [::1]:2121); over IPv6 the data connections use\n"
    "EPSV and EPRT in place of PASV and PORT.\n"
    "\n"
    "actions:\n"
    "  get REMOTE LOCAL   retrieve the remote file REMOTE into the local file LOCAL\n"
    "  put LOCAL REMOTE   store the local file LOCAL as REMOTE\n"
    "  ls [PATH]          list the remote folder PATH (the current one without it)\n"
    "                     over a data connection; the listing goes to standard\n"
    "                     output as the server writes it\n"
    "  pasv               make the following transfers passive (the client connects);\n"
    "                     without it the server connects back to a port given by PORT\n"
    "  type A|I|L         representation type of the following transfers (default I:\n"
    "                     bytes unchanged; A: the server converts line ends)\n"
    "  cmd LINE           send one command line, e.g. cmd 'MKD incoming'\n"
    "\n"
    "Names and command lines go to the server byte for byte. A command line that\n"
    "holds a CR or LF, or is longer than 509 characters, is refused unsent.\n"
    "Without --password the password is read from the environment variable\n"
    "PELKO_FTP_PASSWORD, which keeps it out of the process list; one of them is\n"
    "required (an empty value counts, e.g. for anonymous log-ins). --log writes the\n"
    "dialogue (the password masked) to FILE, emptied first unless --append-log.\n"
    "\n"
    "  --timeout SECONDS  time-out of every wait (default 30)\n"
    "  --no-progress      draw no progress bar (none is drawn when standard error\n"
    "                     is not a terminal)\n"
    "  -v, --verbose      show the dialogue on the control connection on standard\n"
    "                     error (the password masked)\n"
    PELKO_TLS_OPTIONS_USAGE
    "               (data connections are protected too)\n"
    "\n"
    "Exit status 0 when every action succeeded, 1 when one failed, 2 for a usage\n"
    "error, 3 when the connection or the log-in failed.";

int Usage(const char* why) { return UsageError("ftp", kFtpUsage, why); }

// One step from the command line. The operands keep the order in which they were typed: for get,
// first is the remote name and second the local one; for put it is the other way round. An operand
// that the verb does not use is empty.
struct Action {
    std::string verb;
    std::string first;
    std::string second;
};

// ---- The progress bar --------------------------------------------------

// The size of a local file, the total of a store's bar.
long long LocalFileSize(const std::string& path) {
    // A file that cannot be examined gives 0, which the bar treats like an unknown total.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// The bar follows the transfer hook of the connection: the engine reports
// the bytes moved after every block, and a thread draws them ten times a
// second, so that a stalled transfer still shows its rate falling.
class ProgressBar {
public:
    // A total of 0 or less means unknown: the bar then shows only the bytes moved and the rate.
    // The thread is started in the body, after all members exist, since Run uses them from its
    // first step.
    ProgressBar(PSocket& ftp, long long total)
        : ftp_(ftp), total_(total), start_(std::chrono::steady_clock::now()) {
        ftp_.SetTransferHook(&ProgressBar::Moved, this);
        thread_ = std::thread([this] { Run(); });
    }
    // The order matters. The hook is taken off first so that the socket no longer holds a pointer
    // to this object, then the thread is told to stop and joined; only after that is drawn_ read.
    // The join can take up to about 100 ms, the sleep the thread may be in.
    ~ProgressBar() {
        ftp_.SetTransferHook(nullptr, nullptr);
        stop_ = true;
        thread_.join();
        // A transfer that ended before the first drawing leaves nothing to erase, so no escape
        // sequence is written.
        if (drawn_) std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }

private:
    // Stores the count instead of adding it, because the hook hands over the running total of the
    // transfer and not the size of the last block.
    static void Moved(void* context, int64_t bytesMoved) {
        static_cast<ProgressBar*>(context)->done_ = bytesMoved;
    }
    void Run() {
        while (!stop_) {
            // Sleeping before drawing keeps very short transfers free of a bar. The second look at
            // stop_ avoids one more drawing when the transfer ended during the sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!stop_) Draw(done_);
        }
    }
    void Draw(long long done) {
        constexpr int kWidth = 30;
        // With 4,500,000 of 9,000,000 bytes done, 15 of the 30 cells are filled. The cap matters
        // when more bytes move than the total foretold, since the padding below would otherwise
        // get a negative count.
        int filled = total_ > 0 ? static_cast<int>(done * kWidth / total_) : 0;
        if (filled > kWidth) filled = kWidth;
        std::string bar(static_cast<size_t>(filled), '#');
        // Blanks instead of dots when the total is unknown, so the bar does not look like a
        // transfer stuck at its start.
        bar.append(static_cast<size_t>(kWidth - filled), total_ > 0 ? '.' : ' ');
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        char percent[16] = "";
        // Stays an empty string when the total is unknown, which drops the percentage from the
        // line and avoids dividing by 0.
        if (total_ > 0) std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(done * 100 / total_));
        // The rate is the average since the bar was made, not the speed of the moment, which is
        // why it sinks slowly while no bytes arrive. MB here is 1,000,000 bytes.
        std::fprintf(stderr, "\r[%s] %s%.1f MB  %.1f MB/s\033[K", bar.c_str(), percent, done / 1e6,
                     seconds > 0 ? done / 1e6 / seconds : 0.0);
        std::fflush(stderr);
        drawn_ = true;
    }

    // Only a reference: the socket has to outlive the bar, whose destructor still calls it.
    PSocket& ftp_;
    long long total_;
    // Written by the hook during the transfer and read by the drawing thread, hence atomic.
    std::atomic<long long> done_{0};
    std::chrono::steady_clock::time_point start_;
    std::atomic<bool> stop_{false};
    // Needs no atomic: the drawing thread sets it, and the destructor reads it only after the
    // join.
    bool drawn_ = false;
    std::thread thread_;
};

// ---- The session -------------------------------------------------------

// The reply's lines, each ended by LF rather than the wire's CR LF.
void PrintReply(PSocket& ftp) {
    // Drops a CR only when an LF follows it; a lone CR is kept. Looking at p[1] stays within the
    // string, because at the last character it is the terminator. The text then goes through
    // ForTerminal, as it comes from the server.
    std::string text;
    for (const char* p = ftp.GetResp(); *p != '\0'; ++p)
        if (!(p[0] == '\r' && p[1] == '\n')) text += *p;
    text = ForTerminal(text, stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// A temporary local file, removed when the object goes.
class TemporaryFile {
public:
    TemporaryFile() {
        const char* folder = std::getenv("TMPDIR");
        path_ = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/pelko-list-XXXXXX";
        // mkstemp creates the file and writes the chosen name over the six X's in place, so they
        // must remain the end of the path. The descriptor is closed at once because the transfer
        // opens the file by name.
        int fd = ::mkstemp(&path_[0]);
        // An empty path is the sign of failure: ListFolder tests for it, and the destructor then
        // removes nothing.
        if (fd < 0) path_.clear();
        else ::close(fd);
    }
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    // A copy would hold the same path, and whichever object went first would remove the file under
    // the other.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// LIST over a data connection into a temporary file, then the listing on
// standard output with the wire's CR LF as LF.
bool ListFolder(PSocket& ftp, const std::string& path) {
    TemporaryFile listing;
    if (listing.path().empty()) {
        std::fprintf(stderr, "pelko ftp: cannot make a temporary file for the listing\n");
        return false;
    }
    std::string command = path.empty() ? "LIST" : "LIST " + path;
    // The listing is always fetched as type A, whatever an earlier type action chose for get and
    // put.
    int result = ftp.RetrieveFile(command.c_str(), listing.path().c_str(), 'A');
    std::string text;
    // Only a completed transfer is shown, so a listing cut short does not reach standard output;
    // the reply printed below tells what happened.
    if (result == 2 && ReadWholeFile(listing.path(), text)) {
        std::string shown;
        shown.reserve(text.size());
        // The test of i + 1 keeps a CR that is the very last byte from looking past the text; such
        // a CR is kept.
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) shown += text[i];
        shown = ForTerminal(shown, stdout);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
    PrintReply(ftp);
    return result == 2;
}

// The size that the server gives for a remote file, or -1.
long long RemoteSize(PSocket& ftp, const std::string& remote) {
    // Asks with SIZE, which not every server knows; a refusal is no error here but just gives an
    // unknown total.
    if (ftp.FtpCommand(("SIZE " + remote).c_str()) != 2) return -1;
    const char* reply = ftp.GetResp();
    // The digits start after the four characters of "213 ", so "213 1048576" gives 1048576. A
    // reply of any other form gives -1.
    return std::strncmp(reply, "213 ", 4) == 0 ? std::atoll(reply + 4) : -1;
}

// Runs one action and tells whether it succeeded. type belongs to the caller and is passed by
// reference, so a type action lasts for all transfers after it.
bool RunAction(PSocket& ftp, const Action& a, char& type, bool progress) {
    if (a.verb == "pasv") return ftp.FtpCommand("PASV") == 2;
    if (a.verb == "type") {
        // Nothing is sent here: the letter is only remembered and handed over with the next
        // SendFile or RetrieveFile.
        type = a.first[0];
        return true;
    }
    if (a.verb == "ls") return ListFolder(ftp, a.first);
    if (a.verb == "cmd") {
        int result = ftp.FtpCommand(a.first.c_str());
        PrintReply(ftp);
        // A result of 3 counts as success too, so that a command answered by an intermediate
        // reply, such as the 350 to RNFR, can be followed by its second half in the next cmd
        // action.
        return result >= 1 && result <= 3;
    }
    // Only get and put are left at this point. Their operands come in opposite order, so they are
    // sorted into local and remote once.
    bool sending = a.verb == "put";
    const std::string& local = sending ? a.first : a.second;
    const std::string& remote = sending ? a.second : a.first;
    if (sending && ::access(local.c_str(), R_OK) != 0) {
        // The engine sends nothing then: there is no reply of its own to show.
        std::fprintf(stderr, "pelko ftp: cannot read %s\n", local.c_str());
        return false;
    }
    // Declared outside the block because the block's end has a purpose: it destroys the bar, which
    // stops its thread and clears its line, before PrintReply writes the reply.
    int result;
    {
        long long total = -1;
        // The size is looked up only for a bar, which saves the extra SIZE command when none is
        // drawn. It has to come before the transfer, since the bar needs its total from the start.
        if (progress) total = sending ? LocalFileSize(local) : RemoteSize(ftp, remote);
        std::unique_ptr<ProgressBar> bar;
        if (progress) bar = std::make_unique<ProgressBar>(ftp, total);
        std::string engineLocal = PathForEngine(local);
        result = sending ? ftp.SendFile(("STOR " + remote).c_str(), engineLocal.c_str(), type)
                         : ftp.RetrieveFile(("RETR " + remote).c_str(), engineLocal.c_str(), type);
    }
    PrintReply(ftp);
    return result == 2;
}

struct FtpOptions {
    const char* server = nullptr;
    const char* user = nullptr;
    const char* password = nullptr;
    const char* logFile = nullptr;
    bool appendLog = false;
    bool progress = true, verbose = false;
    int timeout = 30;
    std::vector<Action> actions;
    TlsOptions tls;
};

// An action word and what it takes after it, at argv[i] (i advanced past
// its arguments): 1 when taken, 0 when argv[i] is no action, 2 for a usage
// error (the reason in `why`).
int TakeAction(int argc, char** argv, int& i, std::vector<Action>& actions, std::string& why) {
    const std::string arg = argv[i];
    if (arg == "pasv") {
        actions.push_back({arg, "", ""});
    } else if (arg == "ls") {
        // PATH is optional: the next argument is one unless it is an
        // action or an option.
        static const char* const kVerbs[] = {"get", "put", "pasv", "type", "cmd", "ls"};
        bool path = i + 1 < argc && !LooksLikeOption(argv[i + 1]);
        for (const char* verb : kVerbs) path = path && std::strcmp(argv[i + 1], verb) != 0;
        actions.push_back({arg, path ? argv[++i] : "", ""});
    } else if (arg == "type" || arg == "cmd") {
        if (i + 1 >= argc) {
            why = arg + " needs an argument";
            return 2;
        }
        actions.push_back({arg, argv[++i], ""});
        if (arg == "type" &&
            (actions.back().first.size() != 1 || std::strchr("AIL", actions.back().first[0]) == nullptr)) {
            why = "type is A, I or L";
            return 2;
        }
    } else if (arg == "get" || arg == "put") {
        if (i + 2 >= argc) {
            why = arg + " needs two names";
            return 2;
        }
        actions.push_back({arg, argv[i + 1], argv[i + 2]});
        i += 2;
    } else {
        return 0;
    }
    return 1;
}

// The command line into `options`: -1 when taken, else the exit status.
int TakeFtpOptions(int argc, char** argv, FtpOptions& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], why;
        int taken = TakeTlsOption(argc, argv, i, options.tls, why);
        if (taken < 0) return Usage(why.c_str());
        if (taken > 0) continue;
        if (arg == "--server" || arg == "--user" || arg == "--password" || arg == "--timeout" ||
            arg == "--log") {
            if (i + 1 >= argc) return Usage((arg + " needs a value").c_str());
            const char* v = argv[++i];
            if (arg == "--server") options.server = v;
            else if (arg == "--user") options.user = v;
            else if (arg == "--password") options.password = v;
            else if (arg == "--log") options.logFile = v;
            else options.timeout = std::atoi(v);
        } else if (arg == "--append-log") {
            options.appendLog = true;
        } else if (arg == "--no-progress") {
            options.progress = false;
        } else if (IsVerboseOption(argv[i])) {
            options.verbose = true;
        } else if (int action = TakeAction(argc, argv, i, options.actions, why); action != 0) {
            if (action == 2) return Usage(why.c_str());
        } else if (LooksLikeOption(argv[i])) {
            return Usage(("unknown option " + arg).c_str());
        } else {
            return Usage(("unknown argument '" + arg + "'").c_str());
        }
    }
    if (options.server == nullptr || *options.server == '\0') return Usage("--server is required");
    if (options.user == nullptr) return Usage("--user is required");
    options.password = ChoosePassword(options.password, "PELKO_FTP_PASSWORD");
    if (options.password == nullptr) return Usage(NoPasswordText("--password", "PELKO_FTP_PASSWORD").c_str());
    if (options.timeout <= 0) return Usage("--timeout must be a positive number of seconds");
    return -1;
}

// Connects, protects the connection as the TLS options ask, and logs in:
// -1 when logged in, else the exit status (2 for a usage error, 3 when the
// connection or the log-in failed).
int OpenSession(PSocket& ftp, const FtpOptions& options) {
    std::string host;
    int port = options.tls.mode == TlsOptions::Implicit ? 990 : 21;
    ApplyTlsOptions(options.tls);
    const std::string serverError = SplitHostAndPort(options.server, host, port);
    if (!serverError.empty()) return Usage(serverError.c_str());

    if (options.logFile != nullptr &&
        ftp.OpenLog(PathForEngine(options.logFile).c_str(), options.appendLog ? 1 : 0) != 0) {
        std::fprintf(stderr, "pelko ftp: cannot open the log %s\n", options.logFile);
        return 2;
    }
    ServerTarget target{host, port, options.timeout};
    if (options.verbose) {
        TraceDialogue();
        TraceNote("connecting to " + target.Shown());
    }
    int rc = ftp.Connect(host.c_str(), port, options.timeout);
    if (rc != 0) {
        std::fprintf(stderr, "pelko ftp: cannot connect to %s port %d (%d: %s)\n", host.c_str(), port, rc,
                     ExplainConnectResult(rc, target).c_str());
        return 3;
    }
    if (options.tls.mode != TlsOptions::None) {
        rc = ftp.FtpSecure(options.tls.mode == TlsOptions::Implicit ? 1 : 0);
        if (rc != 0) {
            std::fprintf(stderr, "pelko ftp: TLS failed: %s\n", ForTerminal(ftp.GetResp(), stderr).c_str());
            return 3;
        }
    }
    rc = ftp.FtpConnect(options.user, options.password);
    PrintReply(ftp);
    if (rc != 0) {
        // A refusal shows in the reply printed above; a silent or vanished
        // server leaves none, so the reason is said here.
        std::string why;
        if (ftp.abortState == PELKO_ABORT_TIMEOUT)
            why = " (the server did not answer within " + std::to_string(options.timeout) + " s)";
        else if (ftp.GetResp()[0] == '\0') why = " (the server closed the connection without an answer)";
        std::fprintf(stderr, "pelko ftp: log-in failed%s\n", why.c_str());
        return 3;
    }
    return -1;
}

// The actions in order, until one fails: 0 when all succeeded, else 1.
int RunActions(PSocket& ftp, const FtpOptions& options) {
    bool showProgress = options.progress && isatty(STDERR_FILENO);
    char type = 'I';
    for (const Action& a : options.actions) {
        if (!RunAction(ftp, a, type, showProgress)) {
            // A command line is not echoed: it may hold a secret or control bytes.
            bool named = a.verb != "cmd" && !a.first.empty();
            std::fprintf(stderr, "pelko ftp: %s%s%s failed\n", a.verb.c_str(), named ? " " : "",
                         named ? a.first.c_str() : "");
            return 1;
        }
    }
    return 0;
}

int RunFtp(int argc, char** argv) {
    // PSocket's FTP members name local files in CP932, as they always did:
    // the engine's default mode serves them.
    UseRawEngine();
    FtpOptions options;
    if (int status = TakeFtpOptions(argc, argv, options); status >= 0) return status;
    PSocket ftp;
    if (int status = OpenSession(ftp, options); status >= 0) return status;
    int status = RunActions(ftp, options);
    ftp.FtpClose();
    return status;
}

}  // namespace

// The static registrar adds the command under the name ftp during static initialisation; RunFtp
// then gets that name as argv[0], which is why its parsing starts at 1.
PELKO_CLI_COMMAND(ftp, "ftp", "FTP session: log in, get, put, raw commands", kFtpUsage, RunFtp);

}  // namespace pelko::cli
