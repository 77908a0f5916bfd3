// The Automation strings, variants and safe arrays that the host entries
// exchange, the CP932 <-> UTF-16 conversions (against Python's cp932 codec
// over the whole table), the marshalling shared by the host entries, the
// FieldText holder of host records, and PFreeArray.  Runs under the
// sanitizers like every C++ test, so a block that is not released fails.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/host_marshal.h"
#include "core/result_array.h"
#include "pelko_host.h"
#include "platform/automation.h"
#include "support/peers.h"

namespace {

namespace automation = pelko::platform;
using pelko::host::FieldText;

static_assert(sizeof(PVARIANT) == 24 && offsetof(PVARIANT, value) == 8, "64-bit variant layout");
static_assert(sizeof(PSAFEARRAY) == 32 && offsetof(PSAFEARRAY, pvData) == 16 && offsetof(PSAFEARRAY, rgsabound) == 24,
              "64-bit safe array layout");

std::u16string Wide(PBSTR s) { return std::u16string(s, PelkoSysStringLen(s)); }

const char kNihon[] = "\x93\xfa\x96\x7b";  // 日本 in CP932

TEST(AutomationStrings, LayoutLengthsAndNull) {
    PBSTR s = PelkoSysAllocStringByteLen("abc", 3);
    uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 3u);
    EXPECT_EQ(PelkoSysStringByteLen(s), 3u);
    EXPECT_EQ(std::memcmp(s, "abc\0\0", 5), 0);
    PelkoSysFreeString(s);

    s = PelkoSysAllocStringByteLen(nullptr, 5);  // zero-filled
    EXPECT_EQ(std::memcmp(s, "\0\0\0\0\0\0\0", 7), 0);
    PelkoSysFreeString(s);

    s = PelkoSysAllocString(u"日本語");
    EXPECT_EQ(PelkoSysStringLen(s), 3u);
    EXPECT_EQ(PelkoSysStringByteLen(s), 6u);
    EXPECT_EQ(Wide(s), u"日本語");
    EXPECT_EQ(s[3], 0);
    PelkoSysFreeString(s);
    s = PelkoSysAllocStringLen(u"abcdef", 2);
    EXPECT_EQ(Wide(s), u"ab");
    PelkoSysFreeString(s);

    EXPECT_EQ(PelkoSysAllocString(nullptr), nullptr);
    EXPECT_EQ(PelkoSysStringByteLen(nullptr), 0u);
    PelkoSysFreeString(nullptr);
    PBSTR none = nullptr;
    EXPECT_STREQ(pelko::host::Arg(&none), "");
    EXPECT_STREQ(pelko::host::Arg(nullptr), "");
}

TEST(AutomationVariants, StringArrayBoundsElementsAndRelease) {
    const char* strings[] = {"a", nullptr, kNihon};
    PVARIANT v = pelko::host::StringsVariant(strings, 3);
    ASSERT_EQ(v.vt, PELKO_VT_ARRAY_OF_VARIANTS);
    int32_t lower = -1, upper = -1;
    EXPECT_EQ(PelkoSafeArrayGetLBound(v.value.parray, 1, &lower), 0);
    EXPECT_EQ(PelkoSafeArrayGetUBound(v.value.parray, 1, &upper), 0);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2);
    EXPECT_NE(PelkoSafeArrayGetLBound(v.value.parray, 2, &lower), 0);

    PVARIANT e;
    PelkoVariantInit(&e);
    int32_t index = 2;
    ASSERT_EQ(PelkoSafeArrayGetElement(v.value.parray, &index, &e), 0);
    ASSERT_EQ(e.vt, PELKO_VT_BSTR);
    EXPECT_EQ(Wide(e.value.bstrVal), u"日本");
    const PVARIANT* stored = static_cast<const PVARIANT*>(v.value.parray->pvData);
    EXPECT_NE(e.value.bstrVal, stored[2].value.bstrVal) << "a copy, not the array's own string";
    EXPECT_EQ(PelkoVariantClear(&e), 0);
    EXPECT_EQ(e.vt, PELKO_VT_EMPTY);
    index = 1;
    ASSERT_EQ(PelkoSafeArrayGetElement(v.value.parray, &index, &e), 0);
    EXPECT_EQ(e.vt, PELKO_VT_EMPTY) << "a null string is an empty element";
    for (int32_t bad : {-1, 3}) EXPECT_NE(PelkoSafeArrayGetElement(v.value.parray, &bad, &e), 0);

    // A locked array is not destroyed, and clearing its variant fails.
    v.value.parray->cLocks = 1;
    EXPECT_NE(PelkoVariantClear(&v), 0);
    EXPECT_EQ(v.vt, PELKO_VT_ARRAY_OF_VARIANTS);
    v.value.parray->cLocks = 0;
    EXPECT_EQ(PelkoVariantClear(&v), 0);
    EXPECT_EQ(v.vt, PELKO_VT_EMPTY);

    PVARIANT empty = pelko::host::StringsVariant(nullptr, 0);
    ASSERT_EQ(empty.vt, PELKO_VT_ARRAY_OF_VARIANTS);
    EXPECT_EQ(PelkoSafeArrayGetUBound(empty.value.parray, 1, &upper), 0);
    EXPECT_EQ(upper, -1);
    // A whole array copied as an element of another is deep too.
    PVARIANT copy;
    ASSERT_EQ(automation::CopyVariant(&copy, &empty), 0);
    EXPECT_NE(copy.value.parray, empty.value.parray);
    PelkoVariantClear(&copy);
    PelkoSafeArrayDestroy(empty.value.parray);
}

TEST(HostMarshalling, ResultArraysAndMallocLists) {
    intptr_t results[PELKO_RESULT_SLOTS] = {};
    results[0] = 3;
    results[1] = reinterpret_cast<intptr_t>(pelko::NewResultString("1 100"));
    results[3] = reinterpret_cast<intptr_t>(pelko::NewResultString(kNihon));
    PVARIANT v = pelko::host::ResultArrayVariant(results);
    EXPECT_EQ(results[1], 0) << "released as PFreeArray does";
    ASSERT_EQ(v.vt, PELKO_VT_ARRAY_OF_VARIANTS);
    const PVARIANT* e = static_cast<const PVARIANT*>(v.value.parray->pvData);
    EXPECT_EQ(v.value.parray->rgsabound[0].cElements, 3u);
    EXPECT_EQ(Wide(e[0].value.bstrVal), u"1 100");
    EXPECT_EQ(e[1].vt, PELKO_VT_EMPTY);
    EXPECT_EQ(Wide(e[2].value.bstrVal), u"日本");
    PelkoVariantClear(&v);

    char** list = static_cast<char**>(std::malloc(2 * sizeof(char*)));
    list[0] = strdup("/mail/a.txt");
    list[1] = strdup("/mail/b.txt");
    v = pelko::host::MallocListVariant(list, 2);
    ASSERT_EQ(v.vt, PELKO_VT_ARRAY_OF_VARIANTS);
    EXPECT_EQ(Wide(static_cast<const PVARIANT*>(v.value.parray->pvData)[1].value.bstrVal), u"/mail/b.txt");
    PelkoVariantClear(&v);

    v = pelko::host::MessageVariant("Can't Create Safearray");
    ASSERT_EQ(v.vt, PELKO_VT_BSTR);
    EXPECT_EQ(Wide(v.value.bstrVal), u"Can't Create Safearray");
    PelkoVariantClear(&v);
}

TEST(HostMarshalling, FreeArrayReturnsTheCountAndLeavesForeignArrays) {
    intptr_t results[PELKO_RESULT_SLOTS] = {};
    EXPECT_EQ(PFreeArray(results), 0);
    results[0] = 2;
    results[1] = reinterpret_cast<intptr_t>(pelko::NewResultString("a"));
    EXPECT_EQ(PFreeArray(results), 2);  // slot 2 is null: allowed
    EXPECT_EQ(results[0], 2);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(PFreeArray(results), 2) << "a second release frees nothing twice";
    // Counts outside 0..256: not a result array, nothing is touched (a
    // release of these stack addresses would fail under the sanitizer).
    char marker;
    for (intptr_t count : {intptr_t{257}, intptr_t{-1}}) {
        results[0] = count;
        results[1] = reinterpret_cast<intptr_t>(&marker);
        EXPECT_EQ(PFreeArray(results), count);
        EXPECT_EQ(results[1], reinterpret_cast<intptr_t>(&marker));
    }
}

TEST(HostMarshalling, FieldTextBindRefreshRestore) {
    PBSTR field = PelkoSysAllocStringByteLen(kNihon, 4);
    {
        FieldText holder(&field);
        holder.Bind();
        EXPECT_STREQ(holder.Text(), kNihon);
        EXPECT_EQ(Wide(field), u"日本") << "the host sees its own wide text";

        // The host's callback puts new wide text into the field.
        PelkoSysFreeString(field);
        field = PelkoSysAllocString(u"変更 abc");
        holder.Refresh(false);
        EXPECT_EQ(std::string(holder.Text()), "\x95\xcf\x8d\x58 abc");
        EXPECT_EQ(Wide(field), u"変更 abc");
        holder.Refresh(true);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(field), PelkoSysStringByteLen(field)), "\x95\xcf\x8d\x58 abc");

        // An empty field gives the empty text and stays as it is.
        PelkoSysFreeString(field);
        field = nullptr;
        holder.Refresh(true);
        EXPECT_STREQ(holder.Text(), "");
        EXPECT_EQ(field, nullptr);
    }
    PBSTR absent = nullptr;
    FieldText holder(&absent);
    holder.Bind();
    EXPECT_STREQ(holder.Text(), "");
    EXPECT_EQ(PelkoSysStringLen(absent), 0u);
    PelkoSysFreeString(absent);
}

// Every CP932 character against Python's codec: bytes to UTF-16 for all of
// them, UTF-16 to bytes for those with one code (the NEC-selected IBM
// extensions of rows 0xED and 0xEE also have IBM codes, which Windows and
// iconv prefer).
TEST(Cp932Conversion, WholeTableAgainstPython) {
    std::string folder = pelko::test::MakeTempFolder("cp932");
    std::string script = folder + "/table.py";
    pelko::test::WriteFileBytes(script,
        "import sys\n"
        "chars = [bytes([b]) for b in range(0x20, 0x7f)] + [bytes([b]) for b in range(0xa1, 0xe0)]\n"
        "chars += [bytes([l, t]) for l in list(range(0x81, 0xa0)) + list(range(0xe0, 0xfd))\n"
        "          for t in list(range(0x40, 0x7f)) + list(range(0x80, 0xfd))]\n"
        "def ok(b):\n"
        "    try: b.decode('cp932'); return True\n"
        "    except UnicodeDecodeError: return False\n"
        "chars = [b for b in chars if ok(b)]\n"
        "one = [b for b in chars if b.decode('cp932').encode('cp932') == b and b[0] not in (0xed, 0xee)]\n"
        "for name, table in (('all', chars), ('one', one)):\n"
        "    open(sys.argv[1] + '/' + name + '.sjis', 'wb').write(b''.join(table))\n"
        "    open(sys.argv[1] + '/' + name + '.u16', 'wb').write(b''.join(table).decode('cp932').encode('utf-16-le'))\n");
    ASSERT_EQ(pelko::test::RunCommand("python3 '" + script + "' '" + folder + "'"), 0);
    for (const char* name : {"all", "one"}) {
        std::string sjis = pelko::test::ReadFileBytes(folder + "/" + name + ".sjis");
        std::string u16 = pelko::test::ReadFileBytes(folder + "/" + name + ".u16");
        ASSERT_GT(sjis.size(), 10000u);
        PBSTR wide = automation::WideFromCp932(sjis.c_str(), sjis.size());
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(wide), PelkoSysStringByteLen(wide)), u16) << name;
        if (std::string(name) == "one") {
            EXPECT_EQ(automation::Cp932FromWide(wide, PelkoSysStringLen(wide)), sjis);
        }
        PelkoSysFreeString(wide);
    }
}

TEST(Cp932Conversion, BytesAndCharactersWithoutACounterpart) {
    struct Case {
        std::string bytes;
        std::u16string wide;
    };
    // A lone lead byte or an undefined byte gives U+FFFD; the conversion goes
    // on after it and stops at a zero byte.
    const Case toWide[] = {{"a\x82", u"a\uFFFD"}, {"\x82\xa0\xff" "b", u"あ\uFFFDb"}, {std::string("x\0y", 3), u"x"}};
    for (const Case& c : toWide) {
        PBSTR s = automation::WideFromCp932(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(Wide(s), c.wide);
        PelkoSysFreeString(s);
    }
    // A character without a CP932 code gives '?' (a surrogate pair one per unit).
    const Case toBytes[] = {{"a?b", u"a\u00e9b"}, {"??\x82\xa0", u"\U0001F600あ"}, {"", u""}};
    for (const Case& c : toBytes) EXPECT_EQ(automation::Cp932FromWide(c.wide.data(), c.wide.size()), c.bytes);
}

}  // namespace
