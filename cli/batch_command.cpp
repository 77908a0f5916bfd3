// pelko batch: one mail per line of a control file through PSendMail2, many
// mails per connection.  The tool's callback turns each line into the
// recipient field (through the --to template), draws the progress bar and
// writes the report, so that a user can re-send only what failed.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/command.h"
#include "cli/mail_options.h"
#include "cli/send_fields.h"
#include "cli/session_options.h"
#include "cli/terminal_text.h"
#include "cli/tls_options.h"
#include "pelko.h"

namespace pelko::cli {

namespace {

const char kBatchUsage[] =
    "usage: pelko batch --server SERVER --list FILE --from SENDER [--to TEMPLATE]\n"
    "                   [--subject TEXT] [--body TEXT | --body-file FILE] [--file PATH[|NAME[|TYPE]]]...\n"
    "                   [--user USER [--mechanism MECHANISM] [--token-file FILE]] [--group N] [--pause MS]\n"
    "                   [--report FILE] [--no-progress] [--charset CHARSET] [--starttls | --tls]\n"
    "                   [--ca-file FILE]\n"
    "                   [-v|--verbose]\n"
    "\n"
    "  --server     [HELO-NAME/]HOST[:PORT[:TIMEOUT]]  (port 25, time-out 120 s by default)\n"
    "  --list       the control file: one mail per line (UTF-8; CR, LF or CR LF line ends;\n"
    "               at most 511 bytes a line, a longer line fails)\n"
    "  --to         the recipient field of each mail, with every {} replaced by the line\n"
    "               ({} by default: the line is the recipient field, as in pelko send --to)\n"
    "  --from, --subject, --body, --body-file, --file, --user, --mechanism, --token-file,\n"
    "               --charset as in pelko send, the same for every mail (the password or\n"
    "               token comes from PELKO_SMTP_PASSWORD or the first line of --token-file)\n"
    "  --group      mails per connection (default 100; 0 puts all on one)\n"
    "  --pause      milliseconds to wait after each group (default 0)\n"
    "  --report     writes one line per control-file line: 'sent', TAB, TAB, the line; or\n"
    "               'failed', TAB, the error text, TAB, the line\n"
    "  --no-progress  draw no progress bar (none is drawn when standard error is not a\n"
    "               terminal)\n"
    PELKO_TLS_OPTIONS_USAGE
    "  -v, --verbose  show the dialogue with the server on standard error (passwords\n"
    "               masked, messages as their size)\n"
    "\n"
    "Text is UTF-8 in any language, as in pelko send; with --charset, a line, subject\n"
    "or body that charset cannot hold whole is refused, with its line, before anything\n"
    "is sent.\n"
    "\n"
    "Prints a summary at the end.  Exit status 0 when every mail was sent; 1 when one or\n"
    "more failed (or the control file cannot be read); 2 for a usage error.";

const char kTool[] = "pelko batch";

int Usage(const char* why) { return UsageError("batch", kBatchUsage, why); }

// Lines of the control file as the engine reads them: CR, LF and CR LF
// each end one, an empty line is a line, a last line needs no end.
long CountLines(const std::string& bytes) {
    // Only the line ends are counted, and the LF of a CR LF pair is stepped over so that the pair
    // counts once. "a\r\n\nb" gives 3: one for the pair, one for the lone LF (an empty line), and
    // one for the unfinished "b".
    long lines = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || bytes[i] == '\r') {
            ++lines;
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        }
    }
    // Adds the last line when nothing ends it. "a\n" stays at 1 because its end was counted above,
    // and an empty file stays at 0.
    if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') ++lines;
    return lines;
}

// Copies the pattern piece by piece and puts the line in at each "{}". The search runs over the
// pattern and not over the result, so a "{}" inside the line itself is left alone and cannot make
// the loop run on. With the pattern "<{}>" and the line "a@b" the result is "<a@b>".
std::string Substitute(const std::string& pattern, const std::string& line) {
    std::string out;
    for (size_t at = 0;;) {
        size_t mark = pattern.find("{}", at);
        // Without a further mark the count is npos, which appends the rest of the pattern; the
        // next line then returns. A pattern with no "{}" at all therefore comes back unchanged for
        // every line.
        out.append(pattern, at, mark == std::string::npos ? std::string::npos : mark - at);
        if (mark == std::string::npos) return out;
        out += line;
        at = mark + 2;
    }
}

// Every recipient field the run will hand over converts to CP932 whole: a
// line that would lose a character is refused, with its number, before
// anything is sent.
bool CheckLines(const std::string& control, const std::string& toTemplate) {
    long number = 0;
    for (size_t at = 0; at < control.size();) {
        size_t end = control.find_first_of("\r\n", at);
        if (end == std::string::npos) end = control.size();
        ++number;
        std::string converted;
        const std::string what = "line " + std::to_string(number) + " of the list";
        if (!ToEngineText(kTool, what.c_str(), Substitute(toTemplate, control.substr(at, end - at)),
                          converted))
            return false;
        at = end + (control.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return true;
}

// The state of one run.  The record comes first, so the callback finds the
// run from the record's address.
struct BatchRun {
    // Has to remain the first member: OnMail gets only this record's address and casts it back to
    // the whole run.
    BatchSendRecord record{};
    std::string toTemplate;
    std::string to;  // the recipient field of the mail in hand (CP932)
    FILE* report = nullptr;
    bool progress = false;
    // total is counted from the control file before the run; done and failed grow in OnMail, once
    // for each mail reported back.
    long total = 0, done = 0, failed = 0;
};
static_assert(offsetof(BatchRun, record) == 0, "the callback casts the record to its run");

void DrawProgress(const BatchRun& run) {
    constexpr long kWidth = 30;
    // Whole cells only: 7 of 20 mails gives 7 * 30 / 20 = 10 filled cells. An empty list has a
    // total of 0, which must not be divided by, and the cap below keeps the count of dots from
    // going negative should done pass total.
    long filled = run.total > 0 ? run.done * kWidth / run.total : 0;
    if (filled > kWidth) filled = kWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    // The carriage return draws over the previous bar, and the escape at the end clears what a
    // longer earlier text left behind. No newline is written, hence the flush.
    std::fprintf(stderr, "\r[%s] %ld/%ld mails, %ld failed\033[K", bar.c_str(), run.done, run.total, run.failed);
    std::fflush(stderr);
}

int PELKO_STDCALL OnMail(BatchSendRecord* record) {
    BatchRun& run = *reinterpret_cast<BatchRun*>(record);
    std::string line = record->currentLine ? record->currentLine : "";
    if (record->phase == 0) {
        run.to = EngineFromUtf8(Substitute(run.toTemplate, line)) + OutgoingCharsetEntry();
        record->to = &run.to[0];
        return 0;
    }
    ++run.done;
    if (record->result == 0) ++run.failed;
    if (run.report != nullptr) {
        std::string error;
        if (record->result == 0) {
            error = Utf8FromEngine(record->errorText);
            for (char& c : error)
                if (c == '\t' || c == '\r' || c == '\n') c = ' ';
        }
        std::fprintf(run.report, "%s\t%s\t%s\n", record->result ? "sent" : "failed", error.c_str(), line.c_str());
    }
    if (run.progress) DrawProgress(run);
    return 0;
}

// What pelko batch takes beside the options it shares with pelko send.
struct BatchOptions {
    MailOptions mail;
    std::string list, toTemplate = "{}", reportPath;
    long group = 100, pause = 0;
    bool progress = true;
};

// The command line into `options`: -1 when taken, else the exit status.
int TakeBatchOptions(int argc, char** argv, BatchOptions& options) {
    for (int i = 1; i < argc; ++i) {
        std::string why;
        switch (TakeMailOption(kTool, argc, argv, i, options.mail, why)) {
            case OptionTaken::Yes: continue;
            case OptionTaken::Usage: return Usage(why.c_str());
            case OptionTaken::Failed: return 1;
            case OptionTaken::No: break;
        }
        const std::string option = argv[i];
        if (option == "--no-progress") {
            options.progress = false;
            continue;
        }
        if (i + 1 >= argc) return Usage(("missing value after " + option).c_str());
        const std::string value = argv[++i];
        if (option == "--list") options.list = value;
        else if (option == "--to") options.toTemplate = value;
        else if (option == "--report") options.reportPath = value;
        else if (option == "--group" || option == "--pause") {
            char* end = nullptr;
            long number = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != 0 || number < 0 || number > 2147483647L)
                return Usage((option + " takes a number from 0 to 2147483647").c_str());
            (option == "--group" ? options.group : options.pause) = number;
        } else return Usage(("unknown option " + option).c_str());
    }
    if (options.mail.server.empty() || options.list.empty() || options.mail.from.empty())
        return Usage("--server, --list and --from are required");
    return -1;
}

// The control file, the fields of every mail and the report file: -1 when
// all are ready, else the exit status.
int PrepareRun(const BatchOptions& options, std::string& control, EngineMail& mail, BatchRun& run) {
    if (!ReadWholeFile(options.list, control)) {
        std::fprintf(stderr, "pelko batch: cannot read %s\n", options.list.c_str());
        return 1;
    }
    run.total = CountLines(control);
    run.toTemplate = options.toTemplate;
    std::string why;
    if (int got = PrepareEngineMail(kTool, options.mail, nullptr, mail, why); got != 0)
        return got == 2 ? Usage(why.c_str()) : 1;
    if (!CheckLines(control, run.toTemplate)) return 1;
    if (!options.reportPath.empty() && (run.report = std::fopen(options.reportPath.c_str(), "w")) == nullptr) {
        std::fprintf(stderr, "pelko batch: cannot write %s\n", options.reportPath.c_str());
        return 1;
    }
    return -1;
}

// The run's record for PSendMail2; `engineList` and `error` outlive it.
void FillRecord(const BatchOptions& options, EngineMail& mail, std::string& engineList, char* error,
                BatchSendRecord& r) {
    r.from = &mail.from[0];
    r.subject = options.mail.hasSubject ? &mail.subject[0] : nullptr;
    r.body = options.mail.hasBody ? &mail.body[0] : nullptr;
    r.files = options.mail.files.empty() ? nullptr : &mail.files[0];
    r.errorText = error;
    r.controlFile = &engineList[0];
    r.groupSize = static_cast<int32_t>(options.group);
    r.pause = static_cast<int32_t>(options.pause);
    r.callback = OnMail;
}

// The summary on standard output, the last error on standard error.
int Report(const BatchRun& run, int sent, const char* error) {
    if (run.done == 0 && error[0] != 0) {  // the control file itself was refused
        std::fprintf(stderr, "pelko batch: %s\n", EngineTextFor(error, false, stderr).c_str());
        return 1;
    }
    std::printf("%d of %ld mails sent, %ld failed\n", sent, run.done, run.failed);
    if (run.failed > 0)
        std::fprintf(stderr, "pelko batch: last error: %s\n", EngineTextFor(error, false, stderr).c_str());
    return run.failed == 0 ? 0 : 1;
}

int RunBatch(int argc, char** argv) {
    BatchOptions options;
    if (int status = TakeBatchOptions(argc, argv, options); status >= 0) return status;
    std::string control;
    EngineMail mail;
    BatchRun run;
    if (int status = PrepareRun(options, control, mail, run); status >= 0) return status;
    char error[1024] = "";
    run.progress = options.progress && isatty(STDERR_FILENO);
    std::string engineList = PathForEngine(options.list);
    FillRecord(options, mail, engineList, error, run.record);
    if (options.mail.verbose) {
        TraceDialogue();
        TraceNote("sending " + std::to_string(run.total) + " mails through " +
                  ParseServerTarget(options.mail.server, 25, 120).Shown());
    }
    const std::string server = EngineServerField(options.mail);
    if (run.progress) DrawProgress(run);
    int sent = PSendMail2(server.c_str(), &run.record);
    if (run.progress) std::fprintf(stderr, "\r\033[K");
    if (run.report != nullptr) std::fclose(run.report);
    return Report(run, sent, error);
}

}  // namespace

// Registers the command during static initialisation. The arguments fill Command in the order of
// its fields: name, summary, usage, function.
PELKO_CLI_COMMAND(batch, "batch", "send one mail per line of a control file", kBatchUsage, RunBatch);

}  // namespace pelko::cli
