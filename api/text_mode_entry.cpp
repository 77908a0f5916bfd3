// PSetTextMode: the text mode of the whole process (codec/text_mode.h).
#include "codec/text_mode.h"
#include "pelko.h"

extern "C" PELKO_API int PSetTextMode(int mode) { return pelko::SetTextMode(mode); }
