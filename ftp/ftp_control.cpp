// FTP control connection members of PSocket (placeholder).
#include "pelko.h"

int PSocket::FtpConnect(const char*, const char*) { return 1; }
int PSocket::FtpConnect2(const char*, const char*, const char*, const char*, const char*) { return 1; }
int PSocket::FtpCommand(const char*) { return 0; }
void PSocket::FtpClose() { ftpLoggedIn = 0; }
int PSocket::ReConnect() { return -1; }
int PSocket::Command(const char*, const char*) { return 0; }
int PSocket::ReadDisplayLine() { return 0; }
