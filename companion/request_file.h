// The request file of background sending: seven fields of one mail, the
// first six each ended by a line feed, the body last and unterminated, so
// that only the body may span lines.  SendMailEx writes it; the companion
// program reads it, sends the mail and removes it.
#ifndef PELKO_COMPANION_REQUEST_FILE_H
#define PELKO_COMPANION_REQUEST_FILE_H

#include <string>

namespace pelko {

struct BackgroundRequest {
    std::string logFile;
    std::string server;
    std::string to;
    std::string from;
    std::string subject;
    std::string files;
    std::string body;
};

// Splits a request file's content; false when it holds fewer than six line
// feeds.
bool ParseBackgroundRequest(const char* data, size_t size, BackgroundRequest* out);

}  // namespace pelko

#endif
