#!/usr/bin/env python3
"""Date fields converted to local time, checked against Python's
email.utils and time.localtime as an independent reckoning: mails from
zones with minutes (+0530, +0545, -0330) and from daylight-saving zones,
read by a process whose TZ is such a zone too, across day, month and year
boundaries; through ReadMail (the decoder's header lines) and SortMail
(the sort key), the places besides the POP3 summaries that convert a Date
field (those are checked against the real Dovecot in api_host_peers_test)."""
import email.utils
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
import host_support as hs  # noqa: E402

h = hs.pelko_host
lib = hs.LIB

# The process's zones: UTC, zones with minutes on both sides of UTC, and
# zones with daylight saving (a summer mail read in winter keeps the
# summer offset of its own moment).
ZONES = ["UTC", "Asia/Kolkata", "Asia/Kathmandu", "America/St_Johns", "Europe/Berlin", "Asia/Tokyo",
         "America/New_York", "Australia/Adelaide"]

# The mails' Date values: close to midnight and to the ends of months and
# years, in zones with minutes, whole-hour zones and zone names (only those
# of email.utils' table: it takes another name for local time, where the
# engine has a table of its own, tested in codec_date_field_test).
DATES = [
    "Sun, 02 Mar 2008 12:00:00 -0330",
    "Sat, 01 Mar 2008 00:10:00 +0545",   # back across a leap February
    "Sun, 29 Feb 2004 23:50:00 -0330",   # on into March
    "Mon, 31 Dec 2007 23:40:00 -0330",   # into the next year
    "Tue, 01 Jan 2008 00:20:00 +0530",   # into the previous year
    "Thu, 31 Jan 2008 20:15:00 +0545",
    "Wed, 30 Apr 2008 21:45:00 -0230",
    "Tue, 15 Jul 2008 10:30:00 +0200",   # summer mail
    "Sat, 15 Nov 2008 10:30:00 +0100",   # winter mail
    "Fri, 04 Jul 2008 23:59:59 EDT",     # names that email.utils knows too
    "Mon, 31 Mar 2008 22:00:00 PST",
    "Tue, 01 Jan 2008 00:30:00 +0900",
    "Mon, 30 Jun 2008 23:30:00 -1000",
]


def expected(value, zone):
    with hs.local_zone(zone):
        return hs.local_date_field(value)


def write_mail(folder, name, date):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(b"Date: " + date.encode("ascii") + b"\r\nSubject: " + name.encode("ascii") + b"\r\n\r\nbody\r\n")
    return path


class DateFieldTest(unittest.TestCase):
    def test_read_mail_agrees_with_email_utils(self):
        folder = hs.temp_folder("date-zones")
        paths = [write_mail(folder, "m%02d.eml" % i, d) for i, d in enumerate(DATES)]
        for zone in ZONES:
            for path, value in zip(paths, DATES):
                with self.subTest(zone=zone, date=value):
                    with hs.local_zone(zone):
                        lines = h.read_mail(lib, path, "date:nobody:", folder)
                    self.assertEqual(lines[0], expected(value, zone))

    def test_sort_by_date_follows_the_true_moments(self):
        # Dropping the zones' minutes would put these out of order: 04:15,
        # 04:20 and 04:30 UTC, and an hour apart where daylight saving
        # differs between the mail's moment and today.
        dates = {"a.eml": "Tue, 01 Jan 2008 10:00:00 +0545", "b.eml": "Tue, 01 Jan 2008 09:50:00 +0530",
                 "c.eml": "Tue, 01 Jan 2008 01:00:00 -0330", "d.eml": "Tue, 01 Jan 2008 00:50:00 -0345"}
        folder = hs.temp_folder("date-sort")
        for name, value in dates.items():
            write_mail(folder, name, value)
        order = sorted(dates, key=lambda n: email.utils.mktime_tz(email.utils.parsedate_tz(dates[n])))
        self.assertEqual(order, ["a.eml", "b.eml", "c.eml", "d.eml"])
        for zone in ["UTC", "Asia/Kathmandu", "America/St_Johns"]:
            with self.subTest(zone=zone), hs.local_zone(zone):
                names = [os.path.basename(n) for n in h.sort_mail(lib, folder, "Date:")]
                self.assertEqual(names, order)


if __name__ == "__main__":
    unittest.main(verbosity=2)
