// Fuzzes the batch's reading of its control file: any bytes as the file,
// run through RunBatchSend with a callback that sees every line.  A line is
// at most 511 bytes, holds no line end, and is the recipient field of its
// mail: it is scanned as one.  The mails themselves never leave: the
// callback gives each a fixed recipient and the server field names port 0,
// which the dialogue refuses before connecting.  The first input byte sets
// the group size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mapped_file.h"
#include "smtp/batch_send.h"
#include "smtp/send_request.h"
#include "smtp/smtp_dialogue.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string ControlFile() {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/pelko-batch-fuzz-" +
           std::to_string(getpid()) + ".txt";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const std::string path = ControlFile();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    // Every line end (CR LF, LF or CR) gives at most one line, and a line
    // of more than 511 bytes one more piece each 511.
    size_t ends = 0;
    for (size_t i = 1; i < size; ++i) ends += data[i] == '\n' || (data[i] == '\r' && (i + 1 == size || data[i + 1] != '\n'));
    const size_t most = ends + 1 + (size - 1) / (pelko::MappedFile::kLineSize - 1);

    char to[] = "a@example.org", from[] = "f@example.org", body[] = "b", error[256] = "";
    std::string controlFile = path;
    BatchSendRecord record{};
    record.to = to;
    record.from = from;
    record.body = body;
    record.errorText = error;
    record.controlFile = &controlFile[0];
    record.groupSize = data[0] % 5;
    size_t lines = 0;
    int result = pelko::RunBatchSend("127.0.0.1:0", record, [&](BatchSendRecord& r) {
        Check(r.currentLine != nullptr);
        const size_t length = std::strlen(r.currentLine);
        Check(length < pelko::MappedFile::kLineSize);
        Check(std::strpbrk(r.currentLine, "\r\n") == nullptr);
        if (r.phase == 0) {
            ++lines;
            pelko::RecipientList list;
            char why[pelko::kErrorTextMax + 1];
            if (pelko::ScanRecipientField(r.currentLine, list, why) == 0)
                Check(std::strlen(why) > 0 && std::strlen(why) <= pelko::kErrorTextMax);
            else
                Check(!list.texts.empty() && list.texts.size() == list.kinds.size());
            r.to = to;
        } else {
            Check(r.result == 0);  // nothing is ever sent
        }
        return 0;
    });
    Check(result == 0 && record.currentLine == nullptr);
    Check(lines <= most);
    return 0;
}
