// Starting a program in the background.
#ifndef PELKO_PLATFORM_PROCESS_H
#define PELKO_PLATFORM_PROCESS_H

#include <string>
#include <vector>

namespace pelko::platform {

// Starts the program arguments[0] (searched on PATH when it holds no '/')
// with these arguments, detached from the caller: its own session, standard
// input and output on /dev/null, none of the caller's other descriptors, and
// no child left for the caller to reap.  True once the program is running;
// false when it cannot be found or started.
bool StartDetached(const std::vector<std::string>& arguments);

}  // namespace pelko::platform

#endif
