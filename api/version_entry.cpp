// PelkoVersion: the engine's build identification, one constant string whose
// address is the same on every call (callers neither change nor release it).
#include "pelko.h"

namespace {

constexpr char kVersionText[] = "PELKO.DLL = Mar  3 2007";

}  // namespace

extern "C" PELKO_API const char* PelkoVersion(void) { return kVersionText; }
