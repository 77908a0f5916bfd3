// Fuzzes what an IMAP server's text reaches without a connection: each line
// of the input as a response (its word, code, text and values, literal
// markers included), the literal size at a line's end, mailbox names in
// modified UTF-7 both ways, and the command field with its UID sets.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imap/imap_mailbox_name.h"
#include "imap/imap_request.h"
#include "imap/imap_response.h"

namespace {

using namespace pelko::imap;

void Check(bool condition) {
    if (!condition) std::abort();
}

// Walks a value tree, bounded by the parser's nesting limit.
size_t Depth(const Value& v) {
    size_t deepest = 0;
    for (const Value& item : v.items) {
        size_t d = Depth(item);
        if (d > deepest) deepest = d;
    }
    return deepest + (v.kind == Value::List ? 1 : 0);
}

void FuzzLine(const std::string& line) {
    Response r;
    r.kind = line.compare(0, 2, "* ") == 0 ? Response::Untagged : Response::Tagged;
    r.text = line;
    r.literals = {"kept", ""};
    r.streamed = {7};
    r.Word();
    r.Code();
    r.HumanText();
    for (const Value& v : r.Values()) Check(Depth(v) <= static_cast<size_t>(kNestingLimit) + 1);
    long long size = TrailingLiteralSize(line);
    Check(size >= -2);

    std::string decoded, again, back;
    if (DecodeModifiedUtf7(line, decoded)) {
        // What decodes is UTF-8 that encodes and decodes to itself.
        Check(EncodeModifiedUtf7(decoded, again));
        Check(DecodeModifiedUtf7(again, back) && back == decoded);
    }
    if (EncodeModifiedUtf7(line, again)) {
        Check(DecodeModifiedUtf7(again, back) && back == line);
        for (char c : again) Check(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    }

    Command command;
    const char* why = nullptr;
    if (ParseCommand(line.c_str(), command, &why)) {
        // A command that passes can never end on the wire before its end
        // (the field is a C string: it ends at its first NUL).
        for (const char* c = line.c_str(); *c; ++c) Check(*c != '\r' && *c != '\n');
        Check(command.uids.empty() || IsUidSet(command.uids));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t p = 0;
    while (p <= text.size()) {
        size_t lf = text.find('\n', p);
        if (lf == std::string::npos) lf = text.size();
        FuzzLine(text.substr(p, lf - p));
        p = lf + 1;
    }
    return 0;
}
