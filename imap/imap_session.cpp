/*
 * Runs one IMAP connection from connect to LOGOUT. RunRequest checks the arguments and hands a
 * Session to Dialogue, which goes through Greet, Login, EnableUtf8, RunCommand and Logout in that
 * order. Run sends a tagged command and pulls responses from ReadResponse until the tagged one
 * arrives, passing untagged ones to the caller's Handlers. Capabilities picked up on the way
 * decide how literals, the log-in and mailbox names are sent. Once broken_ is set, Run and
 * SendPart refuse to send.
 */
#include "imap/imap_session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/error_text.h"
#include "core/result_array.h"
#include "imap/imap_commands.h"
#include "imap/imap_mailbox_name.h"
#include "imap/imap_request.h"
#include "imap/imap_sasl.h"
#include "net/socket_state.h"
#include "platform/clock.h"
#include "pop3/pop3_session.h"

namespace pelko::imap {

namespace {

// Non-synchronising literals of LITERAL- may hold at most this many bytes.
constexpr size_t kLiteralMinusLimit = 4096;

// The result is an absolute time on the monotonic clock, so one value can bound several reads. It
// uses the time-out that Connect stored, so it has a meaning only after Connect: 60000 ms at clock
// 5000 gives 65000.
uint64_t DeadlineFromNow(const PSocket& socket) {
    return platform::MonotonicMs() + static_cast<uint64_t>(socket.timeoutMs);
}

int KeepLiteral(void* context, const char* data, size_t length) {
    static_cast<std::string*>(context)->append(data, length);
    return 0;
}

}  // namespace

// reader_ is built on socket_, which is declared before it and so is constructed first and
// destroyed later. Keep that order in the class.
Session::Session(char* error, intptr_t* slots) : error_(error), slots_(slots), reader_(socket_) {}

Outcome Session::BreakOff(const char* text) {
    Broken(text);
    return Outcome::Failed;
}

// One response may span several lines joined by literals: each pass of the loop takes a line and
// the literal announced at its end, and the first line without one ends the response. The deadline
// belongs to the caller and is renewed here only after a streamed literal, so kept literals and
// plain lines share the command's one time-out.
bool Session::ReadResponse(Response& response, const Handlers* handlers, uint64_t& deadline) {
    response = Response{};
    std::string line;
    ReadStatus status = reader_.ReadLine(line, kLineLimit, deadline);
    if (status != ReadStatus::Ok) return BrokenRead(status);
    if (line.compare(0, 2, "* ") == 0) {
        response.kind = Response::Untagged;
    } else if (line == "+" || line.compare(0, 2, "+ ") == 0) {
        response.kind = Response::Continuation;
    } else {
        response.kind = Response::Tagged;
        // A line without a blank is taken whole as the tag, since find then gives npos.
        response.tag = line.substr(0, line.find(' '));
    }
    for (;;) {
        // Control bytes of a line become blanks: they carry nothing, and the
        // literal markers are then unambiguous.
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 32) c = ' ';
        // -1 means that the line announces no literal and so completes the response, -2 that the
        // size is out of bounds; other values are the byte count that follows the line.
        long long size = TrailingLiteralSize(line);
        if (size == -1) {
            response.text += line;
            break;
        }
        if (size == -2) return Broken("IMAP error literal too large");
        // The size marker is cut off and a numbered marker is put in its place below: of "* 1
        // FETCH (BODY[] {5}" the text keeps "* 1 FETCH (BODY[] ".
        response.text.append(line, 0, line.rfind('{'));
        if (response.text.size() > kResponseLimit) return Broken("IMAP error response too long");
        LiteralSink sink{};
        Handlers::Choice choice = Handlers::Keep;
        // Literals of tagged and continuation responses are not offered to the handler; for them
        // the choice stays Keep.
        if (response.kind == Response::Untagged && handlers != nullptr && handlers->literal)
            choice = handlers->literal(response.text, static_cast<uint64_t>(size), sink);
        if (choice == Handlers::Refuse) {
            // The flag is set directly, because Broken would put its own text over the one the
            // handler left. The literal's bytes are still unread, so the connection cannot go on.
            broken_ = true;
            return false;
        }
        if (choice == Handlers::Stream) {
            status = reader_.ReadLiteral(static_cast<uint64_t>(size), sink);
            // Called before the status is judged, so the handler can finish or discard its output
            // however the read ended.
            if (handlers->literalDone) handlers->literalDone(status);
            if (status == ReadStatus::Cancelled) {
                broken_ = true;  // the rest of the message is still on its way
                return false;
            }
            // A sink that failed does not end the dialogue: the response is read on to its end
            // like any other.
            if (status != ReadStatus::Ok && status != ReadStatus::SinkFailed)
                return BrokenRead(status);
            // The marker carries the index that the size is about to get in streamed, so it must
            // be written before the push_back. Kept literals do the same with their own list
            // below.
            AppendLiteralMarker(response.text, false, response.streamed.size());
            response.streamed.push_back(static_cast<uint64_t>(size));
            // Message data made progress: the next lines get a fresh time-out.
            deadline = DeadlineFromNow(socket_);
        } else {
            // Both bounds are tested before a byte is read. The limit on the single literal comes
            // first, so the narrowing cast and the sum in the second test only meet small sizes.
            if (static_cast<uint64_t>(size) > kKeptLiteralLimit ||
                response.text.size() + static_cast<size_t>(size) > kResponseLimit)
                return Broken("IMAP error literal too large");
            std::string kept;
            status = reader_.ReadLiteral(static_cast<uint64_t>(size), LiteralSink{&kept, &KeepLiteral});
            if (status != ReadStatus::Ok) return BrokenRead(status);
            AppendLiteralMarker(response.text, true, response.literals.size());
            response.literals.push_back(std::move(kept));
        }
        status = reader_.ReadLine(line, kLineLimit, deadline);
        if (status != ReadStatus::Ok) return BrokenRead(status);
    }
    // The test inside the loop covers only lines that end in a literal; this one covers the last
    // line.
    if (response.text.size() > kResponseLimit) return Broken("IMAP error response too long");
    return true;
}

// The masking object lives until the function returns, so it covers the whole write.
bool Session::SendPart(const std::string& text, size_t secretFrom) {
    if (broken_) return false;
    net::SecretLine secret(secretFrom, secretFrom != std::string::npos);
    const int result = socket_.WriteString(text.data(), static_cast<int>(text.size()));
    if (result == net::kTransportOk) return true;
    return Broken("IMAP error connection closed", {FailureKind::PeerClosed, result});
}

Outcome Session::Run(const std::string& command, const Handlers* handlers) {
    return Run(std::vector<Part>{{command, false}}, handlers);
}

// Text collects in `pending` and goes out only when a literal's size has been announced or the
// command is complete. With a six-byte literal as last part, "A0001 LOGIN "ann" {6}" is sent
// first, then the server's "+" is awaited, then the six bytes and the line end follow together.
Outcome Session::Run(const std::vector<Part>& parts, const Handlers* handlers) {
    // Cleared even when the session is already broken, so last() does not show an earlier
    // command's answer as this one's.
    last_ = Response{};
    if (broken_) return Outcome::Failed;
    char tag[16];
    // Tags start at A0001 and simply grow wider after A9999; the largest 32-bit number still fits
    // the buffer.
    std::snprintf(tag, sizeof tag, "A%04u", ++tagNumber_);
    uint64_t deadline = DeadlineFromNow(socket_);
    std::string pending = std::string(tag) + " ";
    // Where the first secret of `pending` starts (its literal's size too
    // tells of the secret); npos for none.
    size_t secretFrom = std::string::npos;
    Response response;
    long count = 0;
    for (const Part& part : parts) {
        // Only the first secret's offset is kept, as masking runs from there to the end of the
        // text sent. In "A0001 LOGIN "ann" " the password would start at offset 18.
        if (part.secret && secretFrom == std::string::npos) secretFrom = pending.size();
        if (!part.literal) {
            pending += part.text;
            continue;
        }
        // With LITERAL- alone, 4096 bytes go out as "{4096+}" without waiting, while 4097 bytes
        // are announced as "{4097}" and wait for the server.
        bool minus = Has("LITERAL-") && part.text.size() <= kLiteralMinusLimit;
        bool plus = Has("LITERAL+") || minus;
        pending += "{" + std::to_string(part.text.size()) + (plus ? "+}\r\n" : "}\r\n");
        if (!SendPart(pending, secretFrom)) return Outcome::Failed;
        // The literal's bytes open the next piece to be sent, so a secret one is masked from
        // offset 0.
        pending = part.text;
        secretFrom = part.secret ? 0 : std::string::npos;
        if (plus) continue;
        // A synchronising literal waits for the server's "+".
        if (!ReadResponse(response, nullptr, deadline)) return Outcome::Failed;
        // The server refused the command on seeing the size. The literal in `pending` is dropped
        // unsent and the dialogue remains in step, hence No and not Failed.
        if (response.kind == Response::Tagged && response.tag == tag) {
            last_ = response;
            FailWithLast();
            return Outcome::No;
        }
        if (response.kind != Response::Continuation) return BreakOff("IMAP error literal not accepted");
    }
    pending += "\r\n";
    if (!SendPart(pending, secretFrom)) return Outcome::Failed;
    for (;;) {
        if (!ReadResponse(response, handlers, deadline)) return Outcome::Failed;
        // Continuations count as well, so an endless run of challenges also ends here.
        if (++count > kResponseCountLimit) return BreakOff("IMAP error too many responses");
        if (response.kind == Response::Continuation) {
            if (handlers == nullptr || !handlers->continuation) return BreakOff("IMAP error unexpected continuation");
            std::string answer;
            // A handler that declines sends "*"; the loop then goes on to read the tagged response
            // that closes the cancelled exchange.
            std::string line = (handlers->continuation(response, answer) ? answer : std::string("*")) + "\r\n";
            // The line may carry a secret (a log-in's response).
            bool sent = SendPart(line, 0);
            std::fill(line.begin(), line.end(), '\0');
            std::fill(answer.begin(), answer.end(), '\0');
            if (!sent) return Outcome::Failed;
            continue;
        }
        if (response.kind == Response::Tagged) {
            if (response.tag != tag) return BreakOff("IMAP error response to a command never sent");
            // Capabilities are noted before the result word is tested, so they are taken from a
            // refusal as well as from an OK. Login later looks at last_ to see whether they came.
            last_ = std::move(response);
            NoteCapabilityCode(last_);
            std::string word = last_.Word();
            if (word == "OK") return Outcome::Ok;
            FailWithLast();
            return Outcome::No;
        }
        std::string word = response.Word();
        if (word == "CAPABILITY") {
            // "* CAPABILITY" with no words names none.
            const size_t list = response.text.find(' ', 2);
            // The search starts behind "* ", so the blank found is the one after the keyword: "*
            // CAPABILITY IMAP4rev1 IDLE" gives "IMAP4rev1 IDLE".
            if (list != std::string::npos) TakeCapabilities(response.text.substr(list + 1));
        }
        else if (word == "BYE") byeText_ = response.HumanText();
        else NoteCapabilityCode(response);
        if (handlers != nullptr && handlers->untagged) handlers->untagged(response);
    }
}

// The new list replaces the old one, so a capability no longer announced is gone. Words are stored
// in upper case because Has compares exactly; doubled blanks give empty words, which are skipped.
void Session::TakeCapabilities(const std::string& list) {
    capabilities_.clear();
    size_t p = 0;
    while (p < list.size()) {
        size_t end = list.find(' ', p);
        if (end == std::string::npos) end = list.size();
        std::string word = list.substr(p, end - p);
        for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!word.empty()) capabilities_.insert(word);
        p = end + 1;
    }
}

void Session::NoteCapabilityCode(const Response& response) {
    std::string code = response.Code();
    if (code.compare(0, 11, "CAPABILITY ") == 0) TakeCapabilities(code.substr(11));
}

bool Session::Has(const char* capability) const { return capabilities_.count(capability) != 0; }

Outcome Session::RefreshCapabilities() { return Run("CAPABILITY"); }

// With AUTH=PLAIN and AUTH=XOAUTH2 announced the result is "PLAIN XOAUTH2 ", in the set's sorted
// order and with a blank at the end.
std::string Session::AuthMechanisms() const {
    std::string list;
    for (const std::string& word : capabilities_)
        if (word.compare(0, 5, "AUTH=") == 0) list += word.substr(5) + " ";
    return list;
}

// The name goes from the engine's text to UTF-8, then to modified UTF-7 unless the server has
// enabled UTF-8, and is quoted last. A name that cannot be encoded is passed on as UTF-8, and
// QuoteString decides whether it is refused.
bool Session::MailboxArgument(const std::string& name, std::string& out) {
    std::string utf8 = Utf8FromEngine(name);
    std::string wire;
    if (utf8_) wire = utf8;
    else if (!EncodeModifiedUtf7(utf8, wire)) wire = utf8;
    if (!QuoteString(wire, utf8_, out)) {
        SetError("Invalid MAILBOX in COMMAND field", FailureKind::Argument);
        return false;
    }
    return true;
}

// Reverses MailboxArgument, and depends on the same utf8_ flag for the form the server uses.
std::string Session::MailboxName(const std::string& wire) const {
    std::string utf8;
    if (!utf8_) DecodeModifiedUtf7(wire, utf8);
    else utf8 = wire;
    return EngineFromUtf8(utf8);
}

bool Session::Open(const std::string& mailbox, bool readOnly) {
    std::string argument;
    if (!MailboxArgument(mailbox, argument)) return false;
    // Reset before the command, so a mailbox that fails to open, or a server that omits a value,
    // leaves 0 and not the previous mailbox's figures.
    exists = 0;
    uidValidity = 0;
    Handlers handlers;
    handlers.untagged = [this](const Response& r) {
        long long number = 0;
        std::string word = r.Word(&number);
        if (word == "EXISTS") exists = number;
        std::string code = r.Code();
        // The offset 12 skips "UIDVALIDITY ": "* OK [UIDVALIDITY 1700000001]" stores 1700000001.
        if (word == "OK" && code.compare(0, 12, "UIDVALIDITY ") == 0)
            uidValidity = std::strtoll(code.c_str() + 12, nullptr, 10);
    };
    return Run((readOnly ? "EXAMINE " : "SELECT ") + argument, &handlers) == Outcome::Ok;
}

// The pointer itself is stored, not a copy, and the caller of the engine releases it with
// PFreeArray. The index is not checked here and must stay within 0..255.
void Session::SetSlot(int index, char* text) { slots_[index] = reinterpret_cast<intptr_t>(text); }

bool Session::Handshake(const char* host) {
    const int result = socket_.StartTls(host);
    if (result == net::kTransportOk) return true;
    // StartTls has closed the connection; its reason stands in the text.
    SetHandshakeFailure(result);
    broken_ = true;
    return false;
}

bool Session::StartTls(const char* host) {
    if (Run("STARTTLS") != Outcome::Ok) {
        // When the dialogue broke, the error text already gives the reason and must not be
        // replaced by a refusal.
        if (!broken_) Fail("STARTTLS refused: ", last_.HumanText(), FailureKind::Tls);
        return false;
    }
    if (!Handshake(host)) return false;
    // What the server said before TLS may have been forged: ask again.
    capabilities_.clear();
    return RefreshCapabilities() == Outcome::Ok;
}

bool Session::Greet(const pop3::ServerAddress& address) {
    int connected = socket_.Connect(address.host, address.port, address.timeoutSeconds);
    if (connected != net::kTransportOk) {
        SetConnectFailure(connected);
        broken_ = true;
        return false;
    }
    // With implicit TLS the greeting itself is encrypted, so the handshake must come before the
    // first read.
    if (address.tls == net::TlsMode::Implicit && !Handshake(address.host)) return false;
    uint64_t deadline = DeadlineFromNow(socket_);
    // The greeting answers no command and carries no tag, so it is read directly and not through
    // Run.
    Response greeting;
    if (!ReadResponse(greeting, nullptr, deadline)) return false;
    std::string word = greeting.Word();
    if (greeting.kind != Response::Untagged || (word != "OK" && word != "PREAUTH")) {
        Fail("IMAP error ", greeting.text);
        broken_ = true;
        return false;
    }
    NoteCapabilityCode(greeting);
    if (address.tls == net::TlsMode::StartTls && !StartTls(address.host)) return false;
    // With STARTTLS a PREAUTH greeting arrived unencrypted, so it does not count and Login still
    // sends the credentials.
    preauthenticated_ = word == "PREAUTH" && address.tls != net::TlsMode::StartTls;
    return true;
}

bool Session::Login(const char* user, const char* password) {
    pop3::UserField field = pop3::SplitUserField(user);
    // Set before the early return, so a preauthenticated session reports progress too.
    progress = field.progress;
    if (preauthenticated_) return true;
    // The list is needed for the LOGINDISABLED test and the choice of literals; a greeting that
    // already named the capabilities saves this round trip.
    if (capabilities_.empty() && RefreshCapabilities() != Outcome::Ok) return false;
    if (field.mechanism != sasl::Mechanism::Unknown) {
        // A mechanism named in the user field: AUTHENTICATE, the password
        // field being the password or token as it stands.
        if (!Authenticate(*this, field.mechanism, std::string(field.name, field.nameLength), password)) return false;
        return last_.Code().compare(0, 11, "CAPABILITY ") == 0 || RefreshCapabilities() == Outcome::Ok;
    }
    if (Has("LOGINDISABLED")) {
        SetError("IMAP error LOGIN disabled by the server", FailureKind::LoginRefused);
        return false;
    }
    std::vector<Part> parts{{"LOGIN ", false}};
    // Quoted strings where they can carry the text, else literals.
    for (const std::string& text : {std::string(field.name, field.nameLength), std::string(password)}) {
        std::string quoted;
        if (QuoteString(text, false, quoted)) parts.push_back({quoted, false});
        else parts.push_back({text, true});
        parts.push_back({" ", false});
    }
    // The loop leaves a blank behind the password. It must go first, both to end the command
    // properly and so that back() is the password's part.
    parts.pop_back();
    parts.back().secret = true;  // the password
    Outcome outcome = Run(parts);
    // The parts held the password: cleared before the memory is reused.
    for (Part& part : parts) std::fill(part.text.begin(), part.text.end(), '\0');
    // Run recorded a general refusal; only its kind is changed, and the server's text stays.
    if (outcome == Outcome::No) failure_.kind = FailureKind::LoginRefused;
    if (outcome != Outcome::Ok) return false;
    // Capabilities may change with the login; the tagged OK often names them.
    if (last_.Code().compare(0, 11, "CAPABILITY ") != 0 && RefreshCapabilities() != Outcome::Ok) return false;
    return true;
}

// Runs after the log-in, when the capabilities are current, and before the command, whose mailbox
// names depend on utf8_. The flag follows the server's ENABLED response, not the mere sending of
// the command.
void Session::EnableUtf8() {
    if (!Has("UTF8=ACCEPT") || !Has("ENABLE")) return;
    Handlers handlers;
    handlers.untagged = [this](const Response& r) {
        if (r.Word() == "ENABLED" && r.text.find("UTF8=ACCEPT") != std::string::npos) utf8_ = true;
    };
    Run("ENABLE UTF8=ACCEPT", &handlers);
}

void Session::Logout() {
    if (broken_) {
        // Out of step: LOGOUT is sent, but no answer could be told apart.
        socket_.WriteString("ZZZZ LOGOUT\r\n", 13);
        return;
    }
    // A failing LOGOUT would overwrite the error text and failure of the real command. The buffer
    // may also hold a success note such as a count of deleted messages, so it is restored in
    // either case.
    char saved[kErrorSize];
    std::snprintf(saved, sizeof saved, "%s", error_);
    const Failure failure = failure_;
    Run("LOGOUT");
    std::snprintf(error_, kErrorSize, "%s", saved);  // LOGOUT's outcome does not matter
    failure_ = failure;
}

int Session::Dialogue(const pop3::ServerAddress& address, const char* user, const char* password,
                      const char* commandText) {
    Command command;
    const char* why = nullptr;
    // The result is not tested, since RunRequest has already had the same text checked by this
    // parser.
    ParseCommand(commandText, command, &why);  // checked before the dialogue
    if (!Greet(address)) return 0;
    if (!Login(user, password)) {
        Logout();
        return 0;
    }
    EnableUtf8();
    error_[0] = '\0';
    if (!broken_) failure_ = kNoFailure;  // a refused ENABLE is no failure
    int result = broken_ ? 0 : RunCommand(*this, command);
    Logout();
    return result;
}

int RunRequest(const char* server, const char* user, const char* password, const char* command,
               const char* folder, intptr_t* resultArray, char* error) {
    auto commandValid = [](const char* text, const char** why) {
        Command parsed;
        return ParseCommand(text, parsed, why);
    };
    char preparedFolder[pop3::kNameSize];
    // Besides checking the fields, this fills preparedFolder. The session keeps only a pointer to
    // that buffer, which therefore has to outlive it.
    if (!pop3::AcceptRequest({server, user, password, command, folder, resultArray}, "IMAP AUTHENTICATE type invalid",
                             commandValid, preparedFolder, error))
        return 0;
    pop3::ServerAddress address;
    if (!pop3::ParseServerField(server, &address, 143, 993)) {
        pop3::RefuseRequest(error, address.error != nullptr ? address.error : "Invalid port number");
        return 0;  // no result strings
    }
    error[0] = '\0';
    // Slot 0 of the session is element 1 of the caller's array; element 0 is reserved for the
    // count stored below.
    Session session(error, resultArray + 1);
    session.folder = preparedFolder;
    int result = session.Dialogue(address, user, password, command);
    resultArray[0] = result;
    SetLastFailure(session.failure());
    return result;
}

}  // namespace pelko::imap
