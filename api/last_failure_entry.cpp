// PLastFailure: the kind of the calling thread's last protocol failure.
#include "core/failure.h"
#include "pelko.h"

extern "C" PELKO_API int PLastFailure(int* detail) {
    const pelko::Failure failure = pelko::LastFailure();
    if (detail != nullptr) *detail = static_cast<int>(failure.detail);
    return static_cast<int>(failure.kind);
}
