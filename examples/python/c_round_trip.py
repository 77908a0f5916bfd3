#!/usr/bin/env python3
"""Sends a mail, receives it and decodes it through the C entries (PSendMail,
PPOP3, PMIME, PFreeArray): 8-bit Shift_JIS strings in, an error buffer, and
a result array of 257 slots whose strings PFreeArray releases."""
import ctypes
import sys
import time

import pelko_host as ph
import settings as s

lib = ph.load()
inbox, decoded = s.work_folders("c")
subject = "C の入口からのテスト %s" % time.strftime("%H:%M:%S")


def sjis(text):
    return text.encode("cp932")


def call(entry, *args):
    """Runs PPOP3 or PMIME; returns (count, strings, error text)."""
    results = (ctypes.c_ssize_t * 257)()
    error = ctypes.create_string_buffer(80)
    count = entry(*args, results, error)
    strings = [ctypes.string_at(results[i]).decode("cp932") if results[i] else None
               for i in range(1, max(count, 0) + 1)]
    lib.PFreeArray(results)
    return count, strings, error.value.decode("cp932")


error = ctypes.create_string_buffer(80)
if not lib.PSendMail(sjis(s.SMTP_SERVER), sjis(s.TO), sjis(s.SENDER), sjis(subject),
                     sjis("こんにちは。\r\nC の入口からです。"), b"", error):
    sys.exit("PSendMail: " + error.value.decode("cp932"))
print("sent:", subject)

pop3 = [sjis(s.POP3_SERVER), sjis(s.POP3_USER), sjis(s.POP3_PASSWORD)]
for _ in range(30):
    n, strings, text = call(lib.PPOP3, *pop3, b"STAT", sjis(inbox))
    if n <= 0:
        sys.exit("PPOP3 STAT: " + text)
    count = int(strings[0].split()[0])
    if count > 0:
        break
    time.sleep(1)
else:
    sys.exit("the mail did not arrive")

n, saved, text = call(lib.PPOP3, *pop3, b"SAVE %d" % count, sjis(inbox))
if n <= 0:
    sys.exit("PPOP3 SAVE: " + text)
print("saved as", saved[0])

n, lines, text = call(lib.PMIME, b"get", sjis(saved[0]), sjis(decoded))
if n <= 0:
    sys.exit("PMIME: " + text)
for line in lines:
    print(" ", line.rstrip())
if "Subject: " + subject not in lines:
    sys.exit("the subject did not come back")
print("round trip complete")
