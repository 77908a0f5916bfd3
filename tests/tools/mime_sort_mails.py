#!/usr/bin/env python3
"""Builds a folder of mails with Python's email package, saved with CR LF
line ends as a POP3 client saves them, and writes what Python's own parser
says each query of the sort must select, to OUTDIR/expected:

    ID order NAME...   the names in exactly this order
    ID set NAME...     these names, in any order

Dates are compared as instants (the caller runs the sort under TZ=UTC);
keys compare as code points (the "C" locale), case-blind queries on the
upper-cased text.  Usage: mime_sort_mails.py OUTDIR
"""
import email
import email.policy
import os
import re
import sys
from email.header import Header, decode_header, make_header
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.utils import parsedate_to_datetime

OUT = sys.argv[1]
FOLDER = os.path.join(OUT, "mails")
os.makedirs(FOLDER, exist_ok=True)

# name, subject (None: no Subject line), Date (None: none), From (None: none),
# attachment name or None
MAILS = [
    ("m01.eml", "apple", "Tue, 01 Jan 2008 00:30:00 +0900", "Sales Team <team@sales.example.com>", None),
    ("m02.eml", "Banana", "Mon, 31 Dec 2007 16:00:00 -0800", "bob@example.org", "Report 2007.pdf"),
    ("m03.eml", "cherry", "Wed, 2 Jan 2008 09:00:00 +0000", None, None),
    ("m04.eml", "Date palm", None, "carol@example.org", None),
    ("m05.eml", None, "Thu, 3 Jan 2008 12:00:00 +0100", "dave@SALES.example.net", "notes.txt"),
    ("m06.eml", "あいう", "Fri, 04 Jan 2008 23:59:59 +0900", "eve@example.org", None),
    ("m07.eml", "Ａ全角の件名", "Sat, 05 Jan 2008 00:00:00 -0500", "frank@example.org", "report-final.PDF"),
    ("m08.eml", "いろは", "Sun, 30 Dec 2007 08:15:00 +0900", "Sales <s@example.com>", None),
    ("m09.eml", "APRICOT", "Mon, 07 Jan 2008 10:10:10 +0200", "gina@example.org", None),
]


def build(subject, date, sender, attachment):
    text = MIMEText("本文です。\n" if subject and not subject.isascii() else "body text\n",
                    "plain", "iso-2022-jp" if subject and not subject.isascii() else "us-ascii")
    if attachment:
        m = MIMEMultipart()
        m.attach(text)
        part = MIMEApplication(b"%PDF-1.4 data", "octet-stream")
        part.add_header("Content-Disposition", "attachment", filename=attachment)
        m.attach(part)
    else:
        m = text
    if sender:
        m["From"] = sender
    m["To"] = "box@example.com"
    if subject is not None:
        m["Subject"] = subject if subject.isascii() else Header(subject, "iso-2022-jp")
    if date:
        m["Date"] = date
    return m.as_bytes()


parsed = {}
for name, subject, date, sender, attachment in MAILS:
    data = re.sub(rb"\r?\n", b"\r\n", build(subject, date, sender, attachment))
    with open(os.path.join(FOLDER, name), "wb") as f:
        f.write(data)
    parsed[name] = email.message_from_bytes(data, policy=email.policy.compat32)


def decoded(message, field):
    values = message.get_all(field) or []
    return [str(make_header(decode_header(v))) for v in values]


def filenames(message):
    return [p.get_filename() for p in message.walk() if p.get_filename()]


def date_key(message):
    d = message.get("Date")
    return parsedate_to_datetime(d).timestamp() if d else float("-inf")


def subject_key(message, case):
    s = decoded(message, "Subject")
    text = "Subject: " + s[0] if s else ""
    return text if case else text.upper()


names = sorted(parsed)
lines = []


def order(ident, key, reverse=False):
    lines.append("%s order %s" % (ident, " ".join(sorted(names, key=lambda n: key(parsed[n]), reverse=reverse))))


def selection(ident, keep):
    lines.append("%s set %s" % (ident, " ".join(n for n in names if keep(parsed[n]))))


order("date", date_key)
order("date-desc", date_key, reverse=True)
order("subject", lambda m: subject_key(m, False))
order("subject-desc", lambda m: subject_key(m, False), reverse=True)
order("subject-case", lambda m: subject_key(m, True))
selection("from-sales", lambda m: any("SALES" in v.upper() for v in decoded(m, "From")))
selection("not-from-sales", lambda m: not decoded(m, "From") or
          any("SALES" not in v.upper() for v in decoded(m, "From")))
selection("no-subject", lambda m: not decoded(m, "Subject"))
selection("has-subject", lambda m: bool(decoded(m, "Subject")))
selection("subject-iro", lambda m: any("いろ" in v for v in decoded(m, "Subject")))
selection("file-report", lambda m: any("REPORT" in f.upper() for f in filenames(m)))

with open(os.path.join(OUT, "expected"), "w") as f:
    f.write("\n".join(lines) + "\n")
