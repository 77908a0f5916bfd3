#include "platform/automation.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/charset_converter.h"

namespace pelko::platform {
namespace {

// A string's block: the 32-bit byte length, the data, two zero bytes.  The
// data follows the length directly, so the length sits in the 4 bytes
// before the address that callers hold.
constexpr size_t kPrefix = sizeof(uint32_t);
// Two zero bytes end the data whether it is read as bytes or as UTF-16 units.
constexpr size_t kTerminator = 2;

// Array flags that hosts read: the element type is recorded, and the
// elements are variants.
constexpr uint16_t kFeatureHaveVarType = 0x0080;
constexpr uint16_t kFeatureVariant = 0x0800;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The byte order is named explicitly because plain "UTF-16" lets iconv add or expect a byte order
// mark.
constexpr const char kUtf16[] = "UTF-16LE";
#else
constexpr const char kUtf16[] = "UTF-16BE";
#endif
constexpr const char kCp932[] = "CP932";

// Steps back from the data to the address malloc returned; the string must not be null.
char* BlockOf(PBSTR s) { return reinterpret_cast<char*>(s) - kPrefix; }

// Runs the whole input through `converter` into `out` (room for `room`
// bytes, which the callers size for the worst case).  At an input unit that
// does not convert, `replacement` (`replacementSize` bytes) is written and
// the unit (`unitSize` bytes) skipped.  Returns the bytes written.
size_t Convert(CharsetConverter& converter, const char* in, size_t inLeft, char* out, size_t room,
               const char* replacement, size_t replacementSize, size_t unitSize) {
    std::string converted;
    converted.reserve(room);
    while (converter.Convert(in, inLeft, converted) != CharsetConverter::Stop::Done) {
        converted.append(replacement, replacementSize);
        size_t skip = inLeft < unitSize ? inLeft : unitSize;
        in += skip;
        inLeft -= skip;
        converter.Reset();
    }
    size_t n = converted.size() < room ? converted.size() : room;  // cannot be cut with worst-case room
    std::memcpy(out, converted.data(), n);
    return n;
}

}  // namespace

PBSTR AllocStringBytes(const char* bytes, uint32_t length) {
    // A length of 6 takes 4 + 6 + 2 = 12 bytes, and the caller receives the address 4 bytes in.
    char* block = static_cast<char*>(std::malloc(kPrefix + static_cast<size_t>(length) + kTerminator));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &length, kPrefix);
    char* data = block + kPrefix;
    // Null bytes give a zero-filled string of the requested length, which WideFromCp932 uses as
    // its output buffer. Zero bytes inside the input are kept, as the length decides the extent.
    if (bytes != nullptr)
        std::memcpy(data, bytes, length);
    else
        std::memset(data, 0, length);
    data[length] = '\0';
    data[length + 1] = '\0';
    return reinterpret_cast<PBSTR>(data);
}

PBSTR AllocStringChars(const char16_t* chars, uint32_t count) {
    // Without this check a count of 0x80000000 would double to 2^32 and be cut to a length of 0.
    if (count > UINT32_MAX / sizeof(char16_t)) return nullptr;
    return AllocStringBytes(reinterpret_cast<const char*>(chars), count * sizeof(char16_t));
}

uint32_t StringByteLength(PBSTR s) {
    if (s == nullptr) return 0;
    uint32_t length;
    // The prefix counts bytes, not characters: three UTF-16 units give 6.
    std::memcpy(&length, BlockOf(s), kPrefix);
    return length;
}

void FreeString(PBSTR s) {
    if (s != nullptr) std::free(BlockOf(s));
}

const char* StringBytes(PBSTR s) { return s == nullptr ? "" : reinterpret_cast<const char*>(s); }

PBSTR WideFromCp932(const char* text, size_t length) {
    if (text == nullptr) length = 0;
    length = strnlen(text ? text : "", length);
    // Every CP932 character, one byte or two, is one UTF-16 unit, and so is
    // the replacement of a byte that does not convert.
    if (length > UINT32_MAX / sizeof(char16_t)) return nullptr;
    PBSTR s = AllocStringChars(nullptr, static_cast<uint32_t>(length));
    if (s == nullptr || length == 0) return s;
    CharsetConverter converter(kUtf16, kCp932);
    size_t written = 0;
    if (converter.Valid()) {
        const char16_t replacement = u'\uFFFD';
        written = Convert(converter, text, length, reinterpret_cast<char*>(s), length * sizeof(char16_t),
                          reinterpret_cast<const char*>(&replacement), sizeof replacement, 1);
    }
    // The string keeps the length of what was converted.
    uint32_t bytes = static_cast<uint32_t>(written);
    std::memcpy(BlockOf(s), &bytes, kPrefix);
    char* data = reinterpret_cast<char*>(s);
    data[bytes] = '\0';
    data[bytes + 1] = '\0';
    return s;
}

std::string Cp932FromWide(const char16_t* chars, size_t count) {
    if (chars == nullptr) return std::string();
    size_t units = 0;
    while (units < count && chars[units] != 0) ++units;
    if (units == 0) return std::string();
    // A unit gives at most two bytes; a replaced unit gives one.
    std::string out(units * 2, '\0');
    CharsetConverter converter(kCp932, kUtf16);
    if (!converter.Valid()) return std::string();
    size_t written = Convert(converter, reinterpret_cast<const char*>(chars), units * sizeof(char16_t),
                             &out[0], out.size(), "?", 1, sizeof(char16_t));
    out.resize(written);
    return out;
}

PSAFEARRAY* CreateVariantArray(uint32_t count) {
    // Holds the header so that a failed element allocation below frees it; release() then hands it
    // to the caller.
    std::unique_ptr<PSAFEARRAY, void (*)(void*)> array(
        static_cast<PSAFEARRAY*>(std::calloc(1, sizeof(PSAFEARRAY))), std::free);
    if (!array) return nullptr;
    array->cDims = 1;
    array->fFeatures = kFeatureHaveVarType | kFeatureVariant;
    array->cbElements = sizeof(PVARIANT);
    array->rgsabound[0].cElements = count;
    array->rgsabound[0].lLbound = 0;
    if (count > 0) {
        // calloc zeroes every element: vt 0 is the empty variant.
        array->pvData = std::calloc(count, sizeof(PVARIANT));
        if (array->pvData == nullptr) return nullptr;
    }
    return array.release();
}

int32_t DestroyArray(PSAFEARRAY* array) {
    if (array == nullptr) return 0;
    // Tested before anything is freed, so a locked array stays whole.
    if (array->cLocks > 0) return kArrayLocked;
    if (array->pvData != nullptr && (array->fFeatures & kFeatureVariant)) {
        PVARIANT* elements = static_cast<PVARIANT*>(array->pvData);
        // The elements own their strings and nested arrays, so these are released before the block
        // that holds the pointers.
        for (uint32_t i = 0; i < array->rgsabound[0].cElements; ++i) ClearVariant(&elements[i]);
    }
    std::free(array->pvData);
    std::free(array);
    return 0;
}

int32_t ArrayBound(PSAFEARRAY* array, uint32_t dim, bool upper, int32_t* bound) {
    if (array == nullptr || bound == nullptr) return kInvalidArgument;
    // Dimensions are numbered from 1.
    if (dim != 1 || array->cDims != 1) return kBadIndex;
    // The upper bound is inclusive: lower bound 0 with 5 elements gives 4, and an empty array
    // gives -1. The sum is done in 64 bits to keep the signed lower bound from turning unsigned.
    const PSAFEARRAYBOUND& b = array->rgsabound[0];
    *bound = upper ? static_cast<int32_t>(static_cast<int64_t>(b.lLbound) + b.cElements - 1) : b.lLbound;
    return 0;
}

int32_t CopyArrayElement(PSAFEARRAY* array, const int32_t* index, void* element) {
    if (array == nullptr || index == nullptr || element == nullptr || array->cDims != 1) return kInvalidArgument;
    // Indexes are relative to the lower bound: index 7 with lower bound 5 is offset 2. An index
    // below the bound turns negative and is rejected.
    int64_t offset = static_cast<int64_t>(*index) - array->rgsabound[0].lLbound;
    if (offset < 0 || offset >= static_cast<int64_t>(array->rgsabound[0].cElements)) return kBadIndex;
    const char* source = static_cast<const char*>(array->pvData) + offset * array->cbElements;
    // Variants are copied deeply, so the caller must clear the result; other element types are
    // copied as raw bytes.
    if (array->fFeatures & kFeatureVariant)
        return CopyVariant(static_cast<PVARIANT*>(element), reinterpret_cast<const PVARIANT*>(source));
    std::memcpy(element, source, array->cbElements);
    return 0;
}

void InitVariant(PVARIANT* v) {
    if (v != nullptr) std::memset(v, 0, sizeof *v);
}

int32_t ClearVariant(PVARIANT* v) {
    if (v == nullptr) return kInvalidArgument;
    int32_t result = 0;
    if (v->vt == PELKO_VT_BSTR) {
        FreeString(v->value.bstrVal);
    } else if (v->vt == PELKO_VT_ARRAY_OF_VARIANTS) {
        result = DestroyArray(v->value.parray);
        if (result != 0) return result;  // a locked array stays where it is
    }
    // Resetting to the empty type makes a second clear harmless.
    InitVariant(v);
    return result;
}

int32_t CopyVariant(PVARIANT* to, const PVARIANT* from) {
    if (to == nullptr || from == nullptr) return kInvalidArgument;
    // The plain copy is enough for simple values; strings and arrays then get their pointer
    // replaced by a duplicate. What `to` held before is overwritten without being released, so the
    // caller clears it first if needed.
    std::memcpy(to, from, sizeof *to);
    if (from->vt == PELKO_VT_BSTR && from->value.bstrVal != nullptr) {
        PBSTR s = from->value.bstrVal;
        to->value.bstrVal = AllocStringBytes(reinterpret_cast<const char*>(s), StringByteLength(s));
        if (to->value.bstrVal == nullptr) {
            InitVariant(to);
            return kOutOfMemory;
        }
    } else if (from->vt == PELKO_VT_ARRAY_OF_VARIANTS && from->value.parray != nullptr) {
        const PSAFEARRAY* source = from->value.parray;
        uint32_t count = source->rgsabound[0].cElements;
        PSAFEARRAY* copy = CreateVariantArray(count);
        if (copy == nullptr) {
            // At this point `to` still holds the source's array pointer; leaving it there would
            // let both variants free the same array.
            InitVariant(to);
            return kOutOfMemory;
        }
        // A new array starts at 0, so the source's lower bound is carried over to keep its indexes
        // valid.
        copy->rgsabound[0].lLbound = source->rgsabound[0].lLbound;
        const PVARIANT* in = static_cast<const PVARIANT*>(source->pvData);
        PVARIANT* out = static_cast<PVARIANT*>(copy->pvData);
        for (uint32_t i = 0; i < count; ++i) {
            // Elements not reached yet are still zeroed and a failed one is reset to empty, so the
            // partly filled copy can be destroyed normally.
            if (CopyVariant(&out[i], &in[i]) != 0) {
                DestroyArray(copy);
                InitVariant(to);
                return kOutOfMemory;
            }
        }
        to->value.parray = copy;
    }
    return 0;
}

}  // namespace pelko::platform
