// File services of the connection log that the general file layer lacks.
#ifndef PELKO_PLATFORM_CONNECTION_LOG_FILE_H
#define PELKO_PLATFORM_CONNECTION_LOG_FILE_H

#include "platform/file.h"

namespace pelko::platform {

// Cuts an open file to zero bytes and moves its position to the start.  The
// log empties its file only after its lock is held, so a second writer that
// is refused never destroys the first writer's log.
bool TruncateFile(FileHandle file);

}  // namespace pelko::platform

#endif
