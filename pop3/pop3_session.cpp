/*
 * Runs one POP3 request from the argument checks to the closing QUIT. RunRequest checks the fields
 * and hands them to RunSession, which builds a Session over the caller's error buffer and result
 * slots and lets Dialogue connect, read the greeting, log in and dispatch the command. Each step
 * talks through Session, which holds the last reply line and a broken flag. Once a read has
 * failed, later sends and reads do nothing, so callers may send without checking and find the
 * failure at the next reply. The order is fixed: TLS comes before the login, and the APOP login
 * needs the greeting saved earlier.
 */
#include "pop3/pop3_session.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "core/error_text.h"
#include "core/md5.h"
#include "core/result_array.h"
#include "net/dialogue_trace.h"
#include "net/reply_deadline.h"
#include "net/socket_state.h"
#include "net/transport_failure.h"
#include "pop3/pop3_listing.h"
#include "pop3/pop3_retrieval.h"
#include "pop3/pop3_sasl.h"
#include "pop3/pop3_tls.h"

namespace pelko::pop3 {

namespace {

// Only the first 511 characters of the greeting are searched for the APOP
// time stamp.
constexpr size_t kGreetingSearch = 511;

// The APOP time stamp of the greeting: from its first '<' to the first '>'
// after it, inclusive.  Empty when there is none.
std::string GreetingTimestamp(const char* greeting) {
    // The bound covers both searches, so a '>' past the 511th character counts as absent. In "+OK
    // ready <1.2@h>" the length is 17 and '<' stands at 10, so 7 characters are searched for '>'
    // and the 7 characters "<1.2@h>" are returned.
    size_t length = strnlen(greeting, kGreetingSearch);
    const char* open = static_cast<const char*>(std::memchr(greeting, '<', length));
    if (open == nullptr) return std::string();
    const char* close =
        static_cast<const char*>(std::memchr(open, '>', length - static_cast<size_t>(open - greeting)));
    if (close == nullptr) return std::string();
    return std::string(open, static_cast<size_t>(close - open) + 1);
}

// TryUserPass means that APOP did not work but the password mode allows USER and PASS; no error
// text has been set then.
enum class LoginResult { LoggedIn, Failed, TryUserPass };

// Called only for the two APOP modes. ApopPreferred turns a missing time stamp or a refusal into
// TryUserPass, while ApopRequired reports it and ends the login, so the password is never sent in
// its place.
LoginResult LoginApop(Session& session, const std::string& greeting, const UserField& user,
                      const PasswordField& password) {
    std::string stamp = GreetingTimestamp(greeting.c_str());
    if (stamp.empty()) {
        if (password.mode == LoginMode::ApopPreferred) return LoginResult::TryUserPass;
        session.Fail("POP3 error ", " no APOP supported", FailureKind::LoginRefused);
        return LoginResult::Failed;
    }
    // The digest covers the time stamp with its angle brackets, directly followed by the password.
    std::string digestInput = stamp + password.secret;
    char digest[kMd5HexSize];
    Md5Hex(digestInput.c_str(), digest);
    std::string command = "APOP ";
    command.append(user.name, user.nameLength);
    command += ' ';
    // Must be built before the digest is appended, because the current size marks where the secret
    // begins: 9 for "APOP bob ".
    net::SecretLine secret(command.size());  // the digest
    command += digest;
    command += "\r\n";
    session.Send(command.data(), command.size());
    session.ReadReply(kStatusLimit);
    if (session.Positive()) return LoginResult::LoggedIn;
    if (password.mode == LoginMode::ApopPreferred) return LoginResult::TryUserPass;
    session.Fail("APOP error ", session.line(), FailureKind::LoginRefused);
    return LoginResult::Failed;
}

// Sends PASS only after a positive answer to USER. A failed read has emptied the reply line, so
// the return values of Send and ReadReply are not examined here.
bool LoginUserPass(Session& session, const UserField& user, const PasswordField& password) {
    std::string command = "USER ";
    command.append(user.name, user.nameLength);
    command += "\r\n";
    session.Send(command.data(), command.size());
    session.ReadReply(kStatusLimit);
    if (!session.Positive()) {
        session.Fail("POP3 error ", session.line(), FailureKind::LoginRefused);
        return false;
    }
    command = "PASS ";
    command += password.secret;
    command += "\r\n";
    // 5 is the length of "PASS ", the part of the line that is not secret.
    net::SecretLine secret(5);
    session.Send(command.data(), command.size());
    // The command held the password: clear it before the memory is reused.
    std::fill(command.begin(), command.end(), '\0');
    session.ReadReply(kStatusLimit);
    if (!session.Positive()) {
        session.Fail("POP3 error ", session.line(), FailureKind::LoginRefused);
        return false;
    }
    return true;
}

// Chooses the login method from the user field first and the password prefix second. The progress
// procedure is stored here because FetchMessage later takes it from the session.
bool Login(Session& session, const std::string& greeting, const SessionRequest& request) {
    UserField user = SplitUserField(request.user);
    session.progress = user.progress;
    // A mechanism named in the user field: AUTH, with the password field as
    // it stands (no mode prefix).
    if (user.mechanism != sasl::Mechanism::Unknown) return LoginSasl(session, user, request.password);
    PasswordField password = SplitPasswordField(request.password);
    if (password.mode != LoginMode::Plain) {
        LoginResult result = LoginApop(session, greeting, user, password);
        if (result != LoginResult::TryUserPass) return result == LoginResult::LoggedIn;
    }
    // Reached in Plain mode and when a preferred APOP login fell through.
    return LoginUserPass(session, user, password);
}

// ---- The commands of the table (pop3/pop3_commands.h) --------------------

int RunStatCommand(Session& session, const char*) { return RunStat(session); }

// A bare "LIST" yields the range 0 to 0, the same pair that RunDelu passes to list every message.
template <ListingKind kind>
int RunListingCommand(Session& session, const char* command) {
    MessageRange range = ListingRange(command);
    return RunListing(session, kind, range.first, range.last);
}

int RunDeluCommand(Session& session, const char* command) {
    // The identifiers follow "DELU "; a bare "DELU" names none.
    const char* list = std::strlen(command) > kArgumentOffset ? command + kArgumentOffset : "";
    return RunDelu(session, list);
}

// SAVE and SAVD differ only in this flag; with it, RunSave deletes the messages once the fetch
// loop has ended.
template <bool deleteAfter>
int RunSaveCommand(Session& session, const char* command) {
    return RunSave(session, SaveRange(command), deleteAfter);
}

int RunDeleCommand(Session& session, const char* command) { return RunDele(session, SaveRange(command)); }

template <bool deleteAfter>
int RunSaveAllCommand(Session& session, const char*) {
    return RunSaveAll(session, deleteAfter);
}

// The result becomes the count in the caller's first array element. The switch has no default, so
// a keyword without a case ends in the 0 below.
int Run(Session& session, Keyword keyword, const char* command) {
    switch (keyword) {
        case Keyword::Stat: return RunStatCommand(session, command);
        case Keyword::List: return RunListingCommand<ListingKind::Summary>(session, command);
        case Keyword::Size: return RunListingCommand<ListingKind::Size>(session, command);
        case Keyword::Uidl: return RunListingCommand<ListingKind::Identifier>(session, command);
        case Keyword::DeluList: return RunDeluCommand(session, command);
        case Keyword::SaveRange: return RunSaveCommand<false>(session, command);
        case Keyword::SavdRange: return RunSaveCommand<true>(session, command);
        case Keyword::DeleRange: return RunDeleCommand(session, command);
        case Keyword::SaveAll: return RunSaveAllCommand<false>(session, command);
        case Keyword::SaveAllDelete: return RunSaveAllCommand<true>(session, command);
        case Keyword::None: break;
    }
    return 0;
}

// The command table's first entry that runs `command`: a word without an
// argument must be the whole command, a word with an optional range may be
// followed by anything ("LISTX" lists), and a word that needs its argument
// must be followed by a space.
int Dispatch(Session& session, const char* command) {
    // An entry that does not run does not end the search, so a longer word sharing its first
    // letters can still match a later entry.
    for (const CommandEntry& entry : kCommandTable) {
        const WordMatch match = MatchWord(command, entry.word);
        const bool runs = entry.argument == Argument::None       ? match == WordMatch::Whole
                          : entry.argument == Argument::Optional ? match != WordMatch::No
                                                                 : match == WordMatch::Space;
        if (runs) return Run(session, entry.keyword, command);
    }
    return 0;  // e.g. "STATUS": taken by the request check, but no command of its own
}

// Returns 0 on every failure before the command, with the reason left in the session. These early
// exits send no QUIT.
int Dialogue(Session& session, const SessionRequest& request) {
    ServerAddress address;
    if (!ParseServerField(request.server, &address)) {
        session.SetError(address.error != nullptr ? address.error : "Invalid port number", FailureKind::Argument);
        return 0;
    }
    int connected = session.socket().Connect(address.host, address.port, address.timeoutSeconds);
    if (connected != net::kTransportOk) {
        session.SetConnectFailure(connected);
        return 0;
    }
    // With implicit TLS the greeting itself is encrypted, so the handshake must come before the
    // first read; STLS is a command and has to wait until after the greeting.
    if (address.tls == net::TlsMode::Implicit && !StartImplicitTls(session, address.host)) return 0;
    session.ReadReply(kStatusLimit);
    // The greeting is kept whole for the APOP time stamp; messages quote at
    // most 60 characters of it.
    std::string greeting = session.line();
    if (!session.Positive()) {
        session.Fail("POP3 error ", greeting.c_str());
        return 0;
    }
    // STLS before anything that names the user.
    if (address.tls == net::TlsMode::StartTls && !StartStls(session, address.host)) return 0;
    if (!Login(session, greeting, request)) return 0;
    int result = Dispatch(session, request.command);
    // A POP3 server carries out the deletions only on QUIT, so skipping it would undo DELE.
    // RunSaveAll sets skipQuit when its STAT fails.
    if (!session.skipQuit) session.Quit();
    return result;
}

}  // namespace

Session::~Session() = default;

int Session::Send(const char* data, size_t length) {
    if (broken_) return net::kTransportNothingDone;
    return socket_.WriteString(data, static_cast<int>(length));
}

// Uses the socket directly, not Send and ReadReply: QUIT goes out even in a broken session, and a
// failure here does not alter the recorded read failure.
void Session::Quit() {
    socket_.WriteString("QUIT\r\n", 6);
    line_[0] = '\0';
    socket_.ReadString(line_, kStatusLimit);  // its content does not matter
}

// The format must take exactly one long long. The longest "RETR" line has 5 + 20 + 2 = 27
// characters, well within the buffer.
int Session::SendNumbered(const char* format, long long number) {
    char command[64];
    std::snprintf(command, sizeof command, format, number);
    return Send(command, std::strlen(command));
}

int Session::ReadReply(int limit) { return ReadLineWith(limit, nullptr); }

// Several lines can share one deadline, as in the CAPA reply, instead of each line getting a fresh
// time-out.
int Session::ReadReply(int limit, net::ReplyDeadline& deadline) {
    return ReadLineWith(limit, &deadline);
}

// The line is emptied before anything else, so a caller never mistakes the previous reply for the
// answer to its new command.
int Session::ReadLineWith(int limit, net::ReplyDeadline* deadline) {
    line_[0] = '\0';
    if (broken_) return net::kTransportNothingDone;
    int result = deadline != nullptr ? deadline->ReadLine(line_, limit) : socket_.ReadString(line_, limit);
    lastReadFailed_ = result != net::kTransportOk;
    if (lastReadFailed_) {
        line_[0] = '\0';
        // The first failed read decides the recorded cause, since later reads return above before
        // they get here.
        if (!broken_) readFailure_ = net::NoReplyFailure(result);
        broken_ = true;
    }
    return result;
}

// Stores the pointer as an integer and does not release a string already in the slot; a null text
// makes an empty slot.
void Session::SetSlot(int index, char* text) { slots_[index] = reinterpret_cast<intptr_t>(text); }

// RunDelu calls this between passes, because each listing fills the slots from the start again.
void Session::ReleaseSlots(int count) { ReleaseResultStrings(slots_, count); }

// Returns the text for the first bad field, or null when all pass. The server is tested only for
// null here; its content is parsed in Dialogue.
const char* CheckRequestFields(const char* server, const char* user, const char* password, const char* command,
                               const intptr_t* resultArray, const char* badMechanism) {
    if (server == nullptr) return "Invalid Server field";
    // A line break in a field that reaches the wire would start a command of
    // its own, so such a field is refused like an absent one.
    if (user == nullptr || *user == '\0' || HasLineBreak(user)) return "Invalid NAME field";
    // Stands after the null test because SplitUserField reads the text.
    if (SplitUserField(user).badMechanism) return badMechanism;
    if (password == nullptr || *password == '\0' || HasLineBreak(password)) return "Invalid PASSWORD field";
    if (command == nullptr || *command == '\0') return "Invalid COMMAND field";
    if (resultArray == nullptr) return "Invalid RETARRAY field";
    return nullptr;
}

// Records the failure itself, as no Session exists yet. The 0 also serves as false in
// AcceptRequest.
int RefuseRequest(char* error, const char* text) {
    SetErrorText(error, text);
    SetLastFailure({FailureKind::Argument, 0});
    return 0;
}

bool AcceptRequest(const RequestFields& fields, const char* badMechanism, CommandCheck commandValid,
                   char* preparedFolder, char* error) {
    // Comes first because every later refusal has a text to write into this buffer.
    if (error == nullptr) return RefuseRequest(nullptr, nullptr);
    if (const char* why = CheckRequestFields(fields.server, fields.user, fields.password, fields.command,
                                             fields.resultArray, badMechanism))
        return RefuseRequest(error, why);
    const char* why = nullptr;
    if (!commandValid(fields.command, &why)) return RefuseRequest(error, why);
    if (const char* folderError = PrepareFolder(fields.folder, preparedFolder))
        return RefuseRequest(error, folderError);
    // An accepted request starts with an empty error text, so old content of the buffer cannot
    // pass for a new message.
    error[0] = '\0';
    return true;
}

// The request borrows the caller's strings, which must stay valid during the call; only the folder
// is written into the request's own buffer, by AcceptRequest.
int RunRequest(const char* server, const char* user, const char* password, const char* command,
               const char* folder, intptr_t* resultArray, char* error) {
    SessionRequest request{server, user, password, command, {}};
    if (!AcceptRequest({server, user, password, command, folder, resultArray}, "POP3 AUTH type invalid",
                       &ValidateCommand, request.folder, error))
        return 0;
    return RunSession(request, resultArray, error);
}

// Element 0 of the array receives the count and the session's slot 0 is element 1, so three saved
// messages give 3 in element 0 and names in elements 1 to 3.
int RunSession(const SessionRequest& request, intptr_t* resultArray, char* error) {
    Session session(error, resultArray + 1);
    session.folder = request.folder;
    int result = Dialogue(session, request);
    resultArray[0] = result;
    // Set after every dialogue, successful or not, so it describes this request and not an earlier
    // one.
    SetLastFailure(session.failure());
    return result;
}

}  // namespace pelko::pop3
