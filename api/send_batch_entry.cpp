// PSendMail2: the C entry of batch sending; the record's own callback
// pointer is the caller's procedure.
#include "core/failure.h"
#include "pelko.h"
#include "smtp/batch_send.h"
#include "codec/text_mode.h"

extern "C" PELKO_API int PELKO_STDCALL PSendMail2(const char* server, BatchSendRecord* record) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    if (record == nullptr) {
        pelko::SetLastFailure({pelko::FailureKind::Argument, 0});
        return 0;
    }
    pelko::BatchCallback callback;
    // Taken once: a callback that clears the field must not be called null.
    if (BatchSendCallback procedure = record->callback)
        callback = [procedure](BatchSendRecord& r) -> int32_t { return procedure(&r); };
    return pelko::RunBatchSend(server, *record, callback);
}
