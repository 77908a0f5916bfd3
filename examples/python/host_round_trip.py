#!/usr/bin/env python3
"""Sends a mail, receives it and decodes it through the host-language
entries (SendMail, RcvMail, ReadMail, SortMail): strings go in as Automation strings,
results come back as strings and variant arrays that the engine's helpers
read and release (pelko_host.py)."""
import os
import sys
import time

import pelko_host as ph
import settings as s

lib = ph.load()
inbox, decoded = s.work_folders("host")
subject = "ホストからのテスト %s" % time.strftime("%H:%M:%S")

error = ph.send_mail(lib, s.SMTP_SERVER, s.TO, s.SENDER, subject, "こんにちは。\r\nホスト言語の入口からです。", "")
if error:
    sys.exit("SendMail: " + error)
print("sent:", subject)

# STAT comes back as an array of one string, "count size".
for _ in range(30):
    stat = ph.rcv_mail(lib, s.POP3_SERVER, s.POP3_USER, s.POP3_PASSWORD, "STAT", inbox)
    if isinstance(stat, str):
        sys.exit("RcvMail STAT: " + stat)
    count = int(stat[0].split()[0])
    if count > 0:
        break
    time.sleep(1)
else:
    sys.exit("the mail did not arrive")

saved = ph.rcv_mail(lib, s.POP3_SERVER, s.POP3_USER, s.POP3_PASSWORD, "SAVE %d" % count, inbox)
if isinstance(saved, str):
    sys.exit("RcvMail SAVE: " + saved)
print("saved as", saved[0])

lines = ph.read_mail(lib, saved[0], "subject:from:", decoded)
if isinstance(lines, str):
    sys.exit("ReadMail: " + lines)
for line in lines:
    print(" ", line.rstrip())
if lines[0] != "Subject: " + subject:
    sys.exit("the subject did not come back")

# The saved mail of the inbox folder, newest first.
names = ph.sort_mail(lib, inbox, "Date:", 1)
if isinstance(names, str):
    sys.exit("SortMail: " + (names or "nothing selected"))
print("inbox, newest first:", ", ".join(names))
if os.path.basename(saved[0]) not in names:
    sys.exit("the saved mail is not in the inbox listing")
print("round trip complete")
