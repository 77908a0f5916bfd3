// FTP data transfer members of PSocket (placeholder).
#include "pelko.h"

int PSocket::RetrieveFile(const char*, const char*, char) { return 0; }
int PSocket::SendFile(const char*, const char*, char) { return 0; }
unsigned PSocket::GetFTPPasvSocket() { return static_cast<unsigned>(-1); }
unsigned PSocket::GetFTPListenSocket() { return static_cast<unsigned>(-1); }
int PSocket::ReadMass(unsigned, const char*, int) { return 0; }
int PSocket::SendMass(unsigned, const char*, int) { return 0; }
