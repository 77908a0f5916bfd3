// The poll event flags for the layer's portable sources on Windows, where
// Windows Sockets defines them (POLLIN, POLLOUT, ...) beside WSAPoll.
#ifndef PELKO_PLATFORM_WIN32_COMPAT_POLL_H
#define PELKO_PLATFORM_WIN32_COMPAT_POLL_H
#include <winsock2.h>
#endif
