// Date header fields rewritten to local time, under fixed time zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "codec/date_field.h"
#include "support/time_zone.h"

namespace {

std::string Convert(const char* tz, const std::string& field) {
    pelko::test::ScopedTimeZone zone(tz);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s", field.c_str());
    pelko::ConvertDateField(buffer, sizeof buffer);
    return buffer;
}

struct DateCase {
    const char* tz;
    const char* field;
    const char* expected;
};

void ExpectConverted(std::initializer_list<DateCase> cases) {
    for (const DateCase& c : cases) EXPECT_EQ(Convert(c.tz, c.field), c.expected) << c.tz << " " << c.field;
}

TEST(ConvertDateField, Table) {
    ExpectConverted({
        // Numeric zone, zone names, two- and three-character hour zones.
        {"UTC", "Date: Tue, 01 Jan 2008 00:30:00 +0900", "Date: 2007/12/31 15:30:00"},
        {"UTC", "Date: Tue, 01 Jan 2008 00:30:00 JST", "Date: 2007/12/31 15:30:00"},
        {"UTC", "Date: Tue, 01 Jan 2008 00:30:00 +09", "Date: 2007/12/31 15:30:00"},
        {"UTC", "Date: Tue, 01 Jan 2008 00:30:00 jst", "Date: 2007/12/31 15:30:00"},
        {"UTC", "Date: Tue, 01 Jan 2008 00:30:00 -JST", "Date: 2007/12/31 15:30:00"},
        {"UTC", "Date: Mon, 31 Dec 2007 20:00:00 EST", "Date: 2008/01/01 01:00:00"},
        {"UTC", "Date: Mon, 31 Dec 2007 20:00:00 -5", "Date: 2008/01/01 01:00:00"},
        {"UTC", "Date: Mon, 3 Mar 2008 10:00:00 NZDT", "Date: 2008/03/02 21:00:00"},
        // Zone minutes count, carried into the hour, the day, the month
        // and the year; an unknown zone name counts as UTC.
        {"UTC", "Date: Mon, 3 Mar 2008 10:00:00 -0330", "Date: 2008/03/03 13:30:00"},
        {"UTC", "Date: Sun, 02 Mar 2008 12:00:00 -0330", "Date: 2008/03/02 15:30:00"},
        {"UTC", "Date: Mon, 3 Mar 2008 10:00:00 NST", "Date: 2008/03/03 13:30:00"},
        {"UTC", "Date: Mon, 3 Mar 2008 10:00:00 NDT", "Date: 2008/03/03 12:30:00"},
        {"UTC", "Date: Sat, 01 Mar 2008 00:10:00 +0545", "Date: 2008/02/29 18:25:00"},
        {"UTC", "Date: Mon, 31 Dec 2007 23:40:00 -0330", "Date: 2008/01/01 03:10:00"},
        {"UTC", "Date: Mon, 3 Mar 2008 10:00:00 XYZ", "Date: 2008/03/03 10:00:00"},
        {"UTC", "Date: Mon, 3 Mar 2008 10:00:00 GMT (comment)", "Date: 2008/03/03 10:00:00"},
        // Day 1 back into a 30-day month and into February of a leap year.
        {"UTC", "Date: 1 May 2008 01:00:00 +0500", "Date: 2008/04/30 20:00:00"},
        {"UTC", "Date: 1 Mar 2008 01:00:00 +0500", "Date: 2008/02/29 20:00:00"},
        // Two-digit years, no weekday, missing time or zone.
        {"UTC", "Date: 5 Jun 07 12:00:00 +0000", "Date: 2007/06/05 12:00:00"},
        {"UTC", "Date: 5 Jun 99 12:00:00 +0000", "Date: 1999/06/05 12:00:00"},
        {"UTC", "Date: 5 jun 2010 12:00:00", "Date: 2010/06/05 12:00:00"},
        {"UTC", "Date: 5 Jun 2010 ", "Date: 2010/06/05 00:00:00"},
        // hh:mm:ss is read at fixed offsets, so a short form loses its minutes.
        {"UTC", "DATE:   5   Jun   2010   7:8:9", "Date: 2010/06/05 07:00:00"},
        // A time without seconds: the zone after it is not read as seconds.
        {"UTC", "Date: Tue, 01 Jan 2008 10:00 +0900", "Date: 2008/01/01 01:00:00"},
        // A month that names no month is printed as 13.
        {"UTC", "Date: 5 Foo 2010 12:00:00 +0000", "Date: 2010/13/05 12:00:00"},
        // Structure ending before the year's end: unchanged.
        {"UTC", "Date: 1 Jan 2008", "Date: 1 Jan 2008"},
        {"UTC", "Date: 1 Jan", "Date: 1 Jan"},
        {"UTC", "Date:", "Date:"},
        {"UTC", "Date: garbage", "Date: garbage"},
    });
}

// The cases of another zone than UTC stand apart: a Windows process keeps
// the zone it started with, so under Wine each zone's cases run in a process
// of their own (tests/windows/windows_tests.cmake).
TEST(ConvertDateField, TableInTokyo) {
    ExpectConverted({
        // Local time in Tokyo.
        {"Asia/Tokyo", "Date: Tue, 01 Jan 2008 00:30:00 +0900", "Date: 2008/01/01 00:30:00"},
        {"Asia/Tokyo", "Date: Mon, 31 Dec 2007 20:00:00 +0000", "Date: 2008/01/01 05:00:00"},
        {"Asia/Tokyo", "Date: Thu, 28 Feb 2008 20:00:00 GMT", "Date: 2008/02/29 05:00:00"},
        {"Asia/Tokyo", "Date: Wed, 28 Feb 2007 20:00:00 GMT", "Date: 2007/03/01 05:00:00"},
        {"Asia/Tokyo", "Date: Mon, 28 Feb 2000 20:00:00 GMT", "Date: 2000/02/29 05:00:00"},
        {"Asia/Tokyo", "Date: Fri, 28 Feb 1900 20:00:00 GMT", "Date: 1900/03/01 05:00:00"},
        {"Asia/Tokyo", "Date: Wed, 30 Apr 2008 22:00:00 +0000", "Date: 2008/05/01 07:00:00"},
    });
}

// Read in zones with minutes, and with daylight saving: the offset is the
// one in effect at the mail's own moment (a summer mail read in winter keeps
// its summer hour).  codec_date_zones_test.py checks many more against
// Python's email.utils.
TEST(ConvertDateField, TableInKolkata) {
    ExpectConverted({
        {"Asia/Kolkata", "Date: Mon, 31 Dec 2007 18:30:00 +0000", "Date: 2008/01/01 00:00:00"},
        {"Asia/Kolkata", "Date: Thu, 28 Feb 2008 18:29:00 +0000", "Date: 2008/02/28 23:59:00"},
        {"Asia/Kolkata", "Date: Sun, 02 Mar 2008 12:00:00 -0330", "Date: 2008/03/02 21:00:00"},
    });
}

TEST(ConvertDateField, TableInKathmandu) {
    ExpectConverted({
        {"Asia/Kathmandu", "Date: Mon, 31 Dec 2007 18:15:00 +0000", "Date: 2008/01/01 00:00:00"},
        {"Asia/Kathmandu", "Date: Tue, 01 Jan 2008 00:00:00 +0530", "Date: 2008/01/01 00:15:00"},
        {"Asia/Kathmandu", "Date: Wed, 30 Apr 2008 18:20:00 +0000", "Date: 2008/05/01 00:05:00"},
    });
}

TEST(ConvertDateField, TableInStJohns) {
    ExpectConverted({
        {"America/St_Johns", "Date: Tue, 01 Jan 2008 03:29:00 +0000", "Date: 2007/12/31 23:59:00"},
        {"America/St_Johns", "Date: Sat, 01 Mar 2008 02:00:00 +0000", "Date: 2008/02/29 22:30:00"},
        {"America/St_Johns", "Date: Tue, 15 Jul 2008 12:00:00 +0000", "Date: 2008/07/15 09:30:00"},
    });
}

TEST(ConvertDateField, TableInBerlin) {
    ExpectConverted({
        {"Europe/Berlin", "Date: Tue, 15 Jul 2008 22:30:00 +0000", "Date: 2008/07/16 00:30:00"},
        {"Europe/Berlin", "Date: Sat, 15 Nov 2008 22:30:00 +0000", "Date: 2008/11/15 23:30:00"},
        {"Europe/Berlin", "Date: Thu, 31 Jul 2008 22:00:00 +0000", "Date: 2008/08/01 00:00:00"},
    });
}

TEST(ConvertDateField, NeverWritesPastTheBuffer) {
    pelko::test::ScopedTimeZone zone("UTC");
    // A year of many digits makes the rewritten form longer than 26 bytes.
    char field[40] = "Date: 1 Jan 123456789 10:00:00 +0000";
    char copy[40];
    std::memcpy(copy, field, sizeof field);
    EXPECT_FALSE(pelko::ConvertDateField(field, 26));
    EXPECT_STREQ(field, copy);
    char small[26] = "Date: 1 Jan 2008 10:00:00";
    EXPECT_TRUE(pelko::ConvertDateField(small, sizeof small));
    EXPECT_STREQ(small, "Date: 2008/01/01 10:00:00");
}

}  // namespace
