// Mavlet: the companion program of background sending.  SendMailEx starts it
// as "Mavlet.exe /d REQUESTFILE"; it reads the request file, removes it (with
// "/d"), sends the mail with the engine, and records the outcome in the log
// file that the request names, through the engine's send log.
//
// Exit status: 0 sent, 1 the send failed, 2 usage or an unreadable request.
#include <cstdio>
#include <cstring>
#include <string>

#include "companion/request_file.h"
#include "core/send_log.h"
#include "pelko.h"
#include "platform/file.h"

namespace {

namespace platform = pelko::platform;

// Requests are small: the body is the only large field.  A larger file is
// not a request.
constexpr int64_t kRequestMax = int64_t{1} << 30;

bool ReadRequest(const char* name, std::string* content) {
    platform::File file(platform::OpenFile(name, platform::kAccessRead, platform::Disposition::OpenExisting));
    if (!file.valid() || !platform::IsPlainFile(file.get())) return false;
    int64_t size = platform::FileSize(file.get());
    if (size < 0 || size > kRequestMax) return false;
    content->resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < content->size()) {
        long n = platform::ReadFile(file.get(), &(*content)[got], content->size() - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// One log entry; the server and recipient fields are shown, never the
// sender field, which may hold the AUTH password.
void Record(std::string logName, const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    pelko::WriteSendLog(&logName[0], line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    bool remove = argc == 3 && std::strcmp(argv[1], "/d") == 0;
    if (!(remove || argc == 2)) {
        std::fprintf(stderr, "usage: Mavlet.exe [/d] REQUESTFILE\n");
        return 2;
    }
    const char* requestFile = argv[argc - 1];
    std::string content;
    bool read = ReadRequest(requestFile, &content);
    // The request holds the sender's password: it goes as soon as it is read.
    if (remove) platform::DeleteFile(requestFile);
    pelko::BackgroundRequest request;
    if (!read || !pelko::ParseBackgroundRequest(content.data(), content.size(), &request)) {
        std::fprintf(stderr, "Mavlet.exe: %s is not a readable request file\n", requestFile);
        return 2;
    }
    content.assign(content.size(), '\0');  // no copy of the password stays around

    char error[PELKO_ERROR_SIZE] = "";
    int sent = PSendMail(request.server.c_str(), request.to.c_str(), request.from.c_str(),
                         request.subject.c_str(), request.body.c_str(), request.files.c_str(), error);
    if (sent)
        Record(request.logFile, "sent " + request.server + " " + request.to);
    else
        Record(request.logFile, "failed " + std::string(error) + " " + request.server + " " + request.to);
    request.from.assign(request.from.size(), '\0');
    return sent ? 0 : 1;
}
