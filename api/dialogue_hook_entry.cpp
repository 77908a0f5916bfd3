// PSetDialogueHook: the calling thread's dialogue trace (net/dialogue_trace.h).
#include "net/dialogue_trace.h"
#include "pelko.h"

extern "C" PELKO_API void PSetDialogueHook(PDialogueHook hook, void* context) {
    pelko::net::SetDialogueHook(hook, context);
}
