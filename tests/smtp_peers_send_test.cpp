// PSendMail against the real loopback Postfix (with Dovecot SASL): what the
// server delivered is read back with Python's email package.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pelko.h"
#include "support/peers.h"
#include "support/sjis_text.h"

namespace {

using pelko::test::MakeTempFolder;
using pelko::test::Peer;
using pelko::test::ReadFileBytes;
using pelko::test::RunCommand;
using pelko::test::WriteFileBytes;

// Engine text is CP932: the test writes its Japanese text in UTF-8.
std::string Sjis(const std::string& utf8) { return pelko::test::Utf8ToSjis(utf8); }

// An address that no other test uses.
std::string Unique(const std::string& tag) {
    // The counter keeps two calls in the same clock tick apart, and the process number separates
    // parallel runs. Nothing guards the counter, so addresses are made on the main thread before
    // any worker starts.
    static int counter = 0;
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return tag + "-" + std::to_string(getpid()) + "-" + std::to_string(now % 100000000) + "-" +
           std::to_string(counter++) + "@smtp.test";
}

// This text also appears in the engine's log lines, where the thread test's pattern matches it
// down to the final ":5".
std::string Server() { return "pelko.test/127.0.0.1:" + Peer("SMTP_PORT") + ":5"; }

std::string Tool() { return std::string(PELKO_SOURCE_DIR) + "/tests/tools/smtp_delivered.py"; }

// Paths of the files delivered for `address`, waiting for `count` of them.
std::vector<std::string> Delivered(const std::string& address, int count = 1) {
    // The script prints one path per line, so the vector's size is the number of files found. A
    // failed wait is recorded without ending the test, and the vector then holds whatever was
    // printed, possibly nothing.
    std::string out;
    int status = RunCommand("python3 " + Tool() + " find " + Peer("SMTP_MAILDIR") + " '" + address + "' " +
                                std::to_string(count) + " 10",
                            &out);
    EXPECT_EQ(status, 0) << "no delivery for " << address;
    std::vector<std::string> paths;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) paths.push_back(line);
    return paths;
}

// The "key: value" lines of one delivered file; "part" and "text" lines
// collect in order.
struct Mail {
    // A repeated key keeps its last value. Reading a key the script did not print through [] gives
    // an empty string.
    std::map<std::string, std::string> fields;
    // An entry of parts reads "type|name|size|sha256". In a mail with attachments, parts[0] is the
    // body text and the attachments start at parts[1].
    std::vector<std::string> parts, texts;
};

Mail Show(const std::string& path) {
    std::string out;
    EXPECT_EQ(RunCommand("python3 " + Tool() + " show '" + path + "'", &out), 0);
    Mail mail;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Only the first ": " splits, so a value may contain more of them: "subject: a: b" gives
        // key "subject" and value "a: b". A line without the separator becomes a key with an empty
        // value, because substr with npos takes the whole line.
        size_t colon = line.find(": ");
        std::string key = line.substr(0, colon), value = colon == std::string::npos ? "" : line.substr(colon + 2);
        if (key == "part") mail.parts.push_back(value);
        else if (key == "text") mail.texts.push_back(value);
        else mail.fields[key] = value;
    }
    return mail;
}

std::string Sha256(const std::string& path) {
    std::string out;
    RunCommand("sha256sum '" + path + "' | cut -c1-64", &out);
    return out.substr(0, 64);
}

// PSendMail as callers see it: the exported entry of the built engine.
using SendMailEntry = int (*)(const char*, const char*, const char*, const char*, const char*, const char*,
                              char*);
#ifdef _WIN32
// On Windows the built Pelko.dll (on the program's DLL path), as a caller
// loads it.
SendMailEntry SendMail() {
    // A function-local static is initialised once even when several threads get here together. A
    // failed load is remembered too, as a null pointer. The library is never unloaded, so the
    // pointer stays valid.
    static SendMailEntry entry = [] {
        HMODULE engine = LoadLibraryA("Pelko.dll");
        return engine ? reinterpret_cast<SendMailEntry>(reinterpret_cast<void*>(GetProcAddress(engine, "PSendMail"))) : nullptr;
    }();
    return entry;
}
std::string LoadError() { return "system error " + std::to_string(GetLastError()); }
#else
SendMailEntry SendMail() {
    static SendMailEntry entry = [] {
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a send.
        // RTLD_LOCAL keeps the engine's symbols from satisfying lookups by libraries loaded later.
        void* engine = dlopen(PELKO_BINARY_DIR "/libpelko.so", RTLD_NOW | RTLD_LOCAL);
        return engine ? reinterpret_cast<SendMailEntry>(dlsym(engine, "PSendMail")) : nullptr;
    }();
    return entry;
}
std::string LoadError() {
    // dlerror returns null when nothing has failed since its last call, and a std::string must not
    // be built from null. Reading the text also clears it, so only the first report after a failed
    // load carries it.
    const char* error = dlerror();
    return error ? error : "";
}
#endif

// A null subject, body or files reaches the engine as a null pointer, which is distinct from an
// empty string. The result is the engine's own, 1 for a sent mail and 0 for a refused one in these
// tests, or -1 when the engine could not be loaded.
int Send(const std::string& to, const std::string& from, const std::string* subject, const std::string* body,
         const std::string* files, std::string& error) {
    char buffer[256] = "";
    if (SendMail() == nullptr) {
        // ADD_FAILURE is used because the ASSERT macros return without a value and so cannot stand
        // in a function returning int.
        ADD_FAILURE() << "the engine library or its PSendMail not found: " << LoadError();
        return -1;
    }
    int r = SendMail()(Server().c_str(), to.c_str(), from.c_str(), subject ? subject->c_str() : nullptr,
                      body ? body->c_str() : nullptr, files ? files->c_str() : nullptr, buffer);
    error = buffer;
    return r;
}

TEST(SmtpPeers, JapaneseTextNamesAndAttachments) {
    std::string dir = MakeTempFolder("smtp-peers-ja");
    std::string pdf = dir + "/data.bin", notes = dir + "/notes.txt";
    // The size is 204807 bytes. The fixed seed gives the same content on every run, and the cast
    // keeps the low eight bits of each number, so the data is arbitrary binary and not text.
    std::string bytes(200 * 1024 + 7, '\0');
    std::mt19937 random(7);
    for (char& c : bytes) c = static_cast<char>(random());
    WriteFileBytes(pdf, bytes);
    WriteFileBytes(notes, "first line\n.second line starts with a period\nthird\n");
    std::string to1 = Unique("ja-to"), to2 = Unique("ja-cc"), to3 = Unique("ja-bcc");
    // Tabs separate the entries, and a bare "cc" or "bcc" entry sets the kind of the addresses
    // after it.
    std::string to = Sjis("山田 太郎 <" + to1 + ">\tcc\t佐藤 花子 <" + to2 + ">\tbcc\t" + to3);
    std::string from = Sjis("送信者 <sender@example.org>");
    const std::string subjectUtf8 = "会議の件：来週の予定について（長めの件名で折り返しを確かめる）";
    std::string subject = Sjis(subjectUtf8);
    std::string body = Sjis("こんにちは。\r\n.ピリオドで始まる行\r\n三行目\r\n");
    // The name after '|' replaces the file's own name for the receiver. It also decides the type:
    // data.bin arrives as application/pdf because it is shown with the ending .pdf.
    std::string files = pdf + Sjis("|報告書.pdf") + "\t" + notes;
    std::string error;
    ASSERT_EQ(Send(to, from, &subject, &body, &files, error), 1) << error;

    for (const std::string& address : {to1, to2, to3}) ASSERT_EQ(Delivered(address).size(), 1u) << address;
    Mail mail = Show(Delivered(to1)[0]);
    EXPECT_EQ(mail.fields["subject"], subjectUtf8);
    EXPECT_EQ(mail.fields["from"], "送信者 |sender@example.org");
    // The blank before '<' belongs to the encoded display name.
    EXPECT_EQ(mail.fields["to"], "山田 太郎 |" + to1);
    EXPECT_EQ(mail.fields["cc"], "佐藤 花子 |" + to2);
    EXPECT_EQ(mail.fields["Return-Path"], "<sender@example.org>");
    EXPECT_EQ(mail.fields["defects"], "");
    // The blind copy's address is in no head field.
    EXPECT_EQ(ReadFileBytes(Delivered(to1)[0]).find(to3.substr(0, to3.find('@'))), std::string::npos);
    ASSERT_EQ(mail.texts.size(), 1u);
    // The script prints the text quoted, with line ends as \n, so it fits on one line. The period
    // at the start of the second line must arrive single, although SMTP doubles it on the wire.
    EXPECT_EQ(mail.texts[0], "\"こんにちは。\\n.ピリオドで始まる行\\n三行目\\n\"");
    ASSERT_EQ(mail.parts.size(), 3u);
    EXPECT_EQ(mail.parts[1], "application/pdf|報告書.pdf|" + std::to_string(bytes.size()) + "|" + Sha256(pdf));
    EXPECT_EQ(mail.parts[2], "text/plain|notes.txt|" + std::to_string(ReadFileBytes(notes).size()) + "|" +
                                 Sha256(notes));
}

TEST(SmtpPeers, EnvelopeRecipientsAndSavedCopy) {
    std::string dir = MakeTempFolder("smtp-peers-env");
    std::string a = Unique("env-a"), b = Unique("env-b"), c = Unique("env-c"), d = Unique("env-d");
    // Unique("env") starts with "env-", and substr(4) cuts those four characters, leaving
    // "bounce-" followed by the numbers and the domain. The address is then unique enough to find
    // this one mail in the server's log.
    std::string bounce = "bounce-" + Unique("env").substr(4);
    std::string list = dir + "/bcc.txt";
    // The list mixes a comment, an empty line, a bare address and one in angle brackets. Just the
    // last two may become recipients.
    WriteFileBytes(list, "# blind copies\n\n" + c + "\n<" + d + ">\n");
    std::string saves = dir + "/saved";
    ASSERT_EQ(RunCommand("mkdir -p '" + saves + "'"), 0);
    // Entries starting with '>' are not plain recipients: they add blind copies, set the envelope
    // sender, name the list file and the save folder, or add a head field as X-Note does.
    std::string to = a + "\t>bcc:" + b + "\t@Shown List\t>Return-Path: <" + bounce + ">\t>#bcc " + list +
                     "\t>#save " + saves + "\t>X-Note: kept";
    std::string subject = "Envelope", body = "body line\r\n";
    std::string error;
    ASSERT_EQ(Send(to, "s@example.org", &subject, &body, nullptr, error), 1) << error;
    for (const std::string& address : {a, b, c, d}) ASSERT_EQ(Delivered(address).size(), 1u) << address;
    std::string path = Delivered(a)[0];
    Mail mail = Show(path);
    EXPECT_EQ(mail.fields["Return-Path"], "<" + bounce + ">");
    EXPECT_EQ(mail.fields["to"], "|" + a + ", |\"Shown List\"");  // shown, never a recipient
    // Comparing the position with 0 makes this a prefix test: the order is fixed up to
    // MIME-Version, and the fields after it are left open.
    EXPECT_EQ(mail.fields["fields"].find("Return-Path,X-Original-To,Delivered-To,Received,To,X-Note,"
                                         "Message-ID,Date,From,Subject,MIME-Version"), 0u)
        << mail.fields["fields"];
    std::string log;
    // One matching line with nrcpt=4 proves a single envelope for a, b, c and d. Separate sends
    // would log several lines with smaller counts, and counting the shown list name would give 5.
    RunCommand("grep -c 'from=<" + bounce + ">.*nrcpt=4' " + Peer("PEERS_DIR") + "/log/postfix.log", &log);
    EXPECT_EQ(log, "1\n");
    // The saved copy is the message as sent: the delivered file after the
    // four fields delivery prepends, with CR LF.
    auto copies = pelko::test::ReadFileBytes(saves + "/" + [&] {
        // The engine picks the file name, so the folder is listed and the first name taken.
        std::string name;
        RunCommand("ls '" + saves + "'", &name);
        return name.substr(0, name.find('\n'));
    }());
    std::string delivered = ReadFileBytes(path);
    // The leading line feed in the search keeps "Delivered-To: " from matching, and the +1 then
    // skips it so the text starts at "To: ".
    std::string afterFields = delivered.substr(delivered.find("\nTo: ") + 1);
    std::string lf;
    // Only a CR directly before an LF is dropped, so a stray CR would stay and make the comparison
    // fail.
    for (size_t i = 0; i < copies.size(); ++i)
        if (!(copies[i] == '\r' && i + 1 < copies.size() && copies[i + 1] == '\n')) lf += copies[i];
    // The extra line feed is the empty line that the end of the transfer adds after a body already
    // ending in a line end.
    EXPECT_EQ(lf + "\n", afterFields);
}

TEST(SmtpPeers, TransferOfAPreparedMessage) {
    std::string dir = MakeTempFolder("smtp-peers-xfr");
    std::string prepared = dir + "/prepared.eml";
    // The old Return-Path, Delivered-To, To and Subject must not survive, and X-Mailer must go
    // together with its continuation line. From and X-Keep stay. The body's "." line would end the
    // transfer early if it were sent without an added period.
    WriteFileBytes(prepared,
                   "Return-Path: <old@example.org>\n"
                   "Delivered-To: old@example.org\n"
                   "To: old@example.org\n"
                   "From: Original <orig@example.org>\n"
                   "Subject: old subject\n"
                   "X-Mailer: some tool\n"
                   "\tversion 1\n"
                   "Message-ID: <old@example.org>\n"
                   "X-Keep: yes\n"
                   "\n"
                   "line one\n"
                   ".\n"
                   "..two periods\n");
    std::string a = Unique("xfr");
    std::string to = a + "\t>#xfr " + prepared;
    std::string subject = Sjis("転送");
    std::string error;
    // The null body leaves the text to the prepared file. The sender given here does not replace
    // the file's From field, as the check below shows.
    ASSERT_EQ(Send(to, "s@example.org", &subject, nullptr, nullptr, error), 1) << error;
    Mail mail = Show(Delivered(a)[0]);
    EXPECT_EQ(mail.fields["subject"], "転送");
    EXPECT_EQ(mail.fields["from"], "Original|orig@example.org");
    EXPECT_EQ(mail.fields["to"], "|" + a);
    EXPECT_EQ(mail.fields["fields"],
              "Return-Path,X-Original-To,Delivered-To,Received,To,Message-ID,From,Subject,X-Keep,X-Mail-Agent");
    ASSERT_EQ(mail.texts.size(), 1u);
    // The terminator follows the last line end, so an empty line ends the body.
    EXPECT_EQ(mail.texts[0], "\"line one\\n.\\n..two periods\\n\\n\"");
}

TEST(SmtpPeers, AuthenticationMechanisms) {
    std::string user = Peer("SMTP_USER"), pass = Peer("SMTP_PASS");
    // The suffix is appended to the sender argument after "user:password". Without one the engine
    // uses LOGIN, and the names work in either case.
    const std::pair<std::string, std::string> mechanisms[] = {
        {"", "LOGIN"}, {"\tPLAIN", "PLAIN"}, {"\tcram-md5", "CRAM-MD5"}, {"\tlogin", "LOGIN"}};
    for (const auto& [suffix, method] : mechanisms) {
        std::string a = Unique("auth");
        std::string subject = "auth " + method, body = "x";
        std::string error;
        ASSERT_EQ(Send(a, "s@example.org\t" + user + ":" + pass + suffix, &subject, &body, nullptr, error), 1)
            << method << ": " << error;
        Mail mail = Show(Delivered(a)[0]);
        std::string received = mail.fields["received"];
        EXPECT_NE(received.find("from pelko.test"), std::string::npos) << received;
        size_t id = received.find("with ESMTPA id ");
        ASSERT_NE(id, std::string::npos) << method << ": " << received;
        // "with ESMTPA id " is 15 characters long, so the queue id starts at id + 15 and runs to
        // the next blank: "with ESMTPA id AB12 for" gives "AB12".
        std::string queueId = received.substr(id + 15, received.find(' ', id + 15) - id - 15);
        std::string log;
        // The server's log tells which mechanism was really used, and the queue id ties the line
        // to this mail and not to another round of the loop.
        RunCommand("grep -c '" + queueId + ": client=.*sasl_method=" + method + ", sasl_username=" + user + "' " +
                       Peer("PEERS_DIR") + "/log/postfix.log",
                   &log);
        EXPECT_EQ(log, "1\n") << method << " " << queueId;
    }
}

TEST(SmtpPeers, WrongPasswordIsRefused) {
    std::string user = Peer("SMTP_USER");
    const std::pair<const char*, const char*> mechanisms[] = {
        {"", "AUTH LOGIN error 535"}, {"\tplain", "AUTH PLAIN error 535"}, {"\tcram-md5", "AUTH CRAM-MD5 error 535"}};
    for (const auto& [suffix, prefix] : mechanisms) {
        std::string body = "x", error;
        EXPECT_EQ(Send(Unique("badauth"), "s@example.org\t" + user + ":wrong-secret" + suffix, nullptr, &body,
                       nullptr, error), 0);
        // Only the start is compared, since the text after code 535 is the server's own wording.
        EXPECT_EQ(error.compare(0, std::strlen(prefix), prefix), 0) << error;
        EXPECT_EQ(error.find("wrong-secret"), std::string::npos);
    }
}

TEST(SmtpPeers, ThreadsSendAtOnceSharingOneLog) {
    std::string dir = MakeTempFolder("smtp-peers-threads");
    std::string log = dir + "/send.log";
    constexpr int kThreads = 4, kMails = 3;
    std::vector<std::string> addresses(kThreads * kMails), errors(kThreads * kMails);
    for (std::string& a : addresses) a = Unique("thread");
    std::vector<int> results(kThreads * kMails, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int m = 0; m < kMails; ++m) {
                // Each mail has its own slot, so the threads write results and errors without a
                // lock: thread 2, mail 1 uses 2 * 3 + 1 = 7. The vectors have their full size
                // beforehand and must not grow while threads run.
                int i = t * kMails + m;
                std::string to = addresses[i] + "\t>#log " + log, subject = "thread mail", body = "x";
                results[i] = Send(to, "s@example.org", &subject, &body, nullptr, errors[i]);
            }
        });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], 1) << errors[i];
        EXPECT_EQ(Delivered(addresses[i]).size(), 1u);
    }
    // One begin and one end line per mail, none torn.
    std::string text = ReadFileBytes(log), out;
    // The pattern ties the line's start to its subject and sender, so two lines written into each
    // other would not match and would lower the count. Four threads with three mails each give 2 *
    // 4 * 3 = 24 lines.
    RunCommand("grep -cE '^[0-9]{6,} [0-9/]+ [0-9:.]+  (begin|end  ) pelko.test/127.0.0.1:[0-9]+:5 thread mail "
               "s@example.org' '" + log + "'", &out);
    EXPECT_EQ(out, std::to_string(2 * kThreads * kMails) + "\n") << text;
}

// The check drives the Linux tool by its path and a POSIX shell; the Windows
// build's pelko.exe has its own test under Wine (tests/windows/tool_peers.sh).
#ifndef _WIN32
TEST(SmtpPeers, CommandLineSend) {
    std::string dir = MakeTempFolder("smtp-peers-cli");
    std::string file = dir + "/メモ.txt";
    WriteFileBytes(file, "添付の本文\n");
    std::string a = Unique("cli");
    std::string tool = std::string(PELKO_BINARY_DIR) + "/pelko send --server " + Server() +
                       " --to '受信者 <" + a + ">' --from '送信者 <me@example.org>' --subject '件名' --body '本文です。'";
    std::string out;
    // The password travels in the environment, set for this one command, and stays off the
    // argument list.
    std::string env = "PELKO_SMTP_PASSWORD='" + Peer("SMTP_PASS") + "' ";
    ASSERT_EQ(RunCommand(env + tool + " --file '" + file + "' --user " + Peer("SMTP_USER") +
                         " --mechanism cram-md5 2>&1", &out), 0) << out;
    Mail mail = Show(Delivered(a)[0]);
    EXPECT_EQ(mail.fields["subject"], "件名");
    EXPECT_EQ(mail.fields["to"], "受信者|" + a);  // the UTF-8 words end before the blank
    EXPECT_NE(mail.fields["received"].find("ESMTPA"), std::string::npos);
    ASSERT_EQ(mail.texts.size(), 1u);
    // The tool's UTF-8 body goes out in Base64, byte for byte (no line end added).
    EXPECT_EQ(mail.texts[0], "\"本文です。\"");
    ASSERT_EQ(mail.parts.size(), 2u);
    // The size 16 is five characters of three UTF-8 bytes each plus the line feed.
    EXPECT_EQ(mail.parts[1], "text/plain|メモ.txt|16|" + Sha256(file));
    // A failure: the engine's text on standard error, exit status 1.
    EXPECT_EQ(RunCommand("PELKO_SMTP_PASSWORD=wrong " + tool + " --user " + Peer("SMTP_USER") + " 2>&1", &out), 1);
    // The expected start is 33 characters long, including the blank after 535. It names LOGIN
    // because this call gives no --mechanism.
    EXPECT_EQ(out.compare(0, 33, "pelko send: AUTH LOGIN error 535 "), 0) << out;
    EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
}
#endif  // !_WIN32

}  // namespace
