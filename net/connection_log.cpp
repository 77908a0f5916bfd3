// The connection log of a PSocket (placeholder until the log is written).
#include "pelko.h"

int PSocket::OpenLog(const char*, int) { return -1; }
void PSocket::CloseLog() { logFile = -1; }
void PSocket::WriteLog(const char*) {}
