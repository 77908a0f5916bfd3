#include "api/host_marshal.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/charset.h"
#include "codec/text_mode.h"
#include "platform/automation.h"
#include "platform/global_memory.h"

namespace pelko::host {
namespace {

namespace automation = pelko::platform;

// Slot 0 holds the count, so one slot fewer is left for strings.
constexpr int kResultSlots = PELKO_RESULT_SLOTS - 1;

// The host's UTF-16 form of engine text: CP932 converted, or in the UTF-8
// mode UTF-8 converted, so that a host program gets every character.
PBSTR WideOfEngineText(const char* text) {
    if (EntryTextMode() != TextMode::Utf8) return automation::WideFromCp932(text);
    std::u16string wide = Utf16FromUtf8(text);
    if (wide.size() > UINT32_MAX / sizeof(char16_t)) return nullptr;
    return automation::AllocStringChars(wide.data(), static_cast<uint32_t>(wide.size()));
}

// The engine text of UTF-16 units (up to the first zero unit).
std::string EngineTextOfWide(const char16_t* units, size_t count) {
    if (EntryTextMode() != TextMode::Utf8) return automation::Cp932FromWide(units, count);
    size_t n = 0;
    while (units != nullptr && n < count && units[n] != 0) ++n;
    return Utf8FromUtf16(units, n);
}

}  // namespace

const char* Arg(PBSTR* argument) { return automation::StringBytes(argument ? *argument : nullptr); }

PBSTR TextResult(const char* text, size_t length) {
    // Without the cap the cast would wrap: a length of 0x100000005 would become 5.
    if (length > UINT32_MAX) length = UINT32_MAX;
    return automation::AllocStringBytes(text, static_cast<uint32_t>(length));
}

PBSTR TextResult(const char* text) { return TextResult(text ? text : "", text ? std::strlen(text) : 0); }

PVARIANT MessageVariant(const char* text) {
    PVARIANT v;
    automation::InitVariant(&v);
    v.vt = PELKO_VT_BSTR;
    automation::VariantString(v) = WideOfEngineText(text ? text : "");
    return v;
}

PVARIANT StringsVariant(const char* const* strings, size_t count) {
    PSAFEARRAY* array = count <= UINT32_MAX ? automation::CreateVariantArray(static_cast<uint32_t>(count)) : nullptr;
    if (array == nullptr) return MessageVariant(kNoSafeArray);
    PVARIANT* elements = static_cast<PVARIANT*>(array->pvData);
    for (size_t i = 0; i < count; ++i) {
        if (strings[i] == nullptr) continue;  // stays an empty element
        PBSTR wide = WideOfEngineText(strings[i]);
        if (wide == nullptr) {
            automation::DestroyArray(array);
            return MessageVariant(kNoSafeArray);
        }
        elements[i].vt = PELKO_VT_BSTR;
        automation::VariantString(elements[i]) = wide;
    }
    PVARIANT v;
    automation::InitVariant(&v);
    v.vt = PELKO_VT_ARRAY_OF_VARIANTS;
    automation::VariantArray(v) = array;
    return v;
}

PVARIANT CallReceiveEntry(ReceiveEntry entry, const char* server, const char* user, const char* password,
                          const char* command, const char* folder) {
    intptr_t results[PELKO_RESULT_SLOTS] = {};
    char error[kErrorBufferSize] = "";
    int count = entry(server, user, password, command, folder, results, error);
    if (count > 0) return ResultArrayVariant(results);
    PFreeArray(results);  // nothing is returned, so nothing may stay allocated
    return MessageVariant(error);
}

PVARIANT ResultArrayVariant(intptr_t* resultArray) {
    intptr_t count = resultArray[0];
    if (count < 0) count = 0;
    if (count > kResultSlots) count = kResultSlots;
    // These pointers are only borrowed from the result array, which is why PFreeArray waits until
    // the variant is built.
    std::vector<const char*> strings(static_cast<size_t>(count));
    for (intptr_t i = 0; i < count; ++i) strings[i] = reinterpret_cast<const char*>(resultArray[i + 1]);
    PVARIANT v = StringsVariant(strings.data(), strings.size());
    PFreeArray(resultArray);
    return v;
}

PVARIANT MallocListVariant(char** list, int count) {
    // A null list or negative count gives an empty array, not a message.
    if (list == nullptr || count < 0) count = 0;
    PVARIANT v = StringsVariant(list, static_cast<size_t>(count));
    FreeMallocList(list, count);
    return v;
}

void FreeMallocList(char** list, int count) {
    if (list == nullptr) return;
    for (int i = 0; i < count; ++i) automation::FreeGlobal(list[i]);
    automation::FreeGlobal(list);
}

void SetWideField(PBSTR* field, const char* text) {
    PBSTR wide = WideOfEngineText(text ? text : "");
    automation::FreeString(*field);
    *field = wide;
}

FieldText::FieldText(PBSTR* field) : field_(field) {}

void FieldText::Bind() {
    PBSTR s = *field_;
    copy_.assign(automation::StringBytes(s), automation::StringByteLength(s));
    // The copy is text up to its first zero byte, as the C entries read it.
    copy_.resize(std::strlen(copy_.c_str()));
    SetWideField(field_, copy_.c_str());
}

void FieldText::Refresh(bool restore) {
    PBSTR s = *field_;
    uint32_t units = automation::StringByteLength(s) / sizeof(char16_t);
    copy_ = EngineTextOfWide(reinterpret_cast<const char16_t*>(s), units);
    if (copy_.empty() || !restore) return;  // an empty field is left as it is
    PBSTR bytes = TextResult(copy_.c_str(), copy_.size());
    automation::FreeString(*field_);
    *field_ = bytes;
}

}  // namespace pelko::host
