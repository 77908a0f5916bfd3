// Clearing buffers that held a secret (a password, a token, a digest's
// input), with stores the compiler may not drop as dead.
#ifndef PELKO_CORE_WIPE_H
#define PELKO_CORE_WIPE_H

#include <cstddef>
#include <string>

namespace pelko {

void Wipe(void* data, size_t size);
void Wipe(std::string& text);

}  // namespace pelko

#endif
