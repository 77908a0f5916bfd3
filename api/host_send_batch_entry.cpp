// SendMail2: batch sending for host languages.  The record's text fields are
// Automation strings; the run is RunBatchSend's, the loop of PSendMail2, over
// a C record that mirrors the host one.  Around every call of the host's
// procedure the two records are brought level: the host sees the line in
// hand and the error text as wide strings, and what the procedure writes
// into the text fields is converted back to 8-bit text before the send.
#include <cstdint>

#include "api/host_marshal.h"
#include "core/failure.h"
#include "core/mapped_file.h"
#include "pelko_host.h"
#include "smtp/batch_send.h"
#include "codec/text_mode.h"

namespace {

using namespace pelko::host;

using HostCallback = int32_t(PELKO_STDCALL*)(HostBatchSendRecord* record);

// The host record during a run: its text fields bound to holders, and the C
// record that the loop works on, whose text fields point at the holders'
// 8-bit copies.
class HostBatch {
public:
    explicit HostBatch(HostBatchSendRecord& host)
        : host_(host), control_(&host.controlFile), to_(&host.to), from_(&host.from), subject_(&host.subject),
          body_(&host.body), files_(&host.files) {}

    void Bind() {
        control_.Bind();
        for (FieldText* f : fields_) f->Bind();
        record_.errorText = error_;
        record_.controlFile = const_cast<char*>(control_.Text());
        record_.pause = host_.pause;
        record_.groupSize = host_.groupSize;
        // The bound copies are the host's bytes as they came; only what a
        // callback writes goes through the wide conversion.
        PointAtCopies();
    }

    // The host's procedure, or the stand-in for none, called by the loop at
    // both phases of every mail.
    int32_t Phase(HostCallback callback) {
        if (record_.phase == 0) SetWideField(&host_.currentLine, record_.currentLine);
        if (record_.phase == 1) SetWideField(&host_.errorText, error_);
        if (callback == nullptr) {
            // Without a procedure the line is the recipient; the loop sends
            // to record.to whenever it calls back, so it is pointed there.
            if (record_.phase == 0) record_.to = record_.currentLine;
            return 0;
        }
        GiveWords();
        int32_t answer = callback(&host_);
        TakeWords();
        // A stop at phase 0 sends nothing: the fields are taken only at the
        // end, as every field is.
        if (answer == 0 || record_.phase == 1) TakeFields(false);
        return answer;
    }

    // The count into the result field, and the six input fields back in
    // 8-bit form; the error text and the current line stay wide.
    int Finish(int count) {
        GiveWords();
        host_.result = count;
        control_.Refresh(true);
        TakeFields(true);
        return count;
    }

    BatchSendRecord& Record() { return record_; }

private:
    // The five mail fields again from the host record; with `restore` they
    // are left there as 8-bit byte-length strings.
    void TakeFields(bool restore) {
        for (FieldText* f : fields_) f->Refresh(restore);
        PointAtCopies();
    }
    void PointAtCopies() {
        record_.to = const_cast<char*>(to_.Text());
        record_.from = const_cast<char*>(from_.Text());
        record_.subject = const_cast<char*>(subject_.Text());
        record_.body = const_cast<char*>(body_.Text());
        record_.files = const_cast<char*>(files_.Text());
    }

    // The numbers the loop keeps (the group size it replaced, the phase, the
    // last send's result) shown to the host, and those the host may change
    // taken back: the loop reads the pause and group size anew each time.
    void GiveWords() {
        host_.pause = record_.pause;
        host_.groupSize = record_.groupSize;
        host_.phase = record_.phase;
        host_.result = record_.result;
    }
    void TakeWords() {
        record_.pause = host_.pause;
        record_.groupSize = host_.groupSize;
    }

    HostBatchSendRecord& host_;
    FieldText control_, to_, from_, subject_, body_, files_;
    FieldText* fields_[5] = {&to_, &from_, &subject_, &body_, &files_};
    BatchSendRecord record_{};
    char error_[kErrorBufferSize] = "";
};

}  // namespace

extern "C" PELKO_API int32_t PELKO_STDCALL SendMail2(PBSTR* server, HostBatchSendRecord* record, intptr_t* callback) {
    pelko::TextModeScope textMode;  // the mode this call runs in
    auto refuse = [](int32_t result) {
        pelko::SetLastFailure({pelko::FailureKind::Argument, 0});
        return result;
    };
    if (record == nullptr || Arg(server)[0] == '\0') return refuse(-1);
    // Read once: a procedure that rewrites the cell must not change the run.
    HostCallback procedure = reinterpret_cast<HostCallback>(callback ? *callback : 0);
    // Both refusals leave the record as it came, the control file field
    // still in the 8-bit form the host gave it.
    const char* controlFile = Arg(&record->controlFile);
    if (controlFile[0] == '\0') return refuse(-1);
    if (pelko::FileExists(controlFile) != 1) return refuse(-2);

    HostBatch batch(*record);
    batch.Bind();
    int count = pelko::RunBatchSend(Arg(server), batch.Record(),
                                    [&batch, procedure](BatchSendRecord&) { return batch.Phase(procedure); });
    return batch.Finish(count);
}
