// PelkoVersion: the engine's build, as a constant string.
#include "pelko.h"

#ifndef PELKO_VERSION_TEXT
#define PELKO_VERSION_TEXT "1.0.0"
#endif

extern "C" PELKO_API const char* PelkoVersion(void) {
    return "Pelko " PELKO_VERSION_TEXT " SMTP/POP3/FTP Engine (" __DATE__ ")";
}
