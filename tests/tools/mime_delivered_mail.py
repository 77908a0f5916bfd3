#!/usr/bin/env python3
"""Sends a Japanese mail made by Python's email package through the test
SMTP server (Postfix, which stores it with LF line ends) and writes what
Python's own parser reads from the delivered file to OUTDIR/manifest:

    MAIL <delivered file>
    FIELD <decoded header line in Shift_JIS, hexadecimal>
    FILE <attachment name in Shift_JIS, hexadecimal> <file with its bytes>

Usage: mime_delivered_mail.py SMTP_PORT MAILDIR OUTDIR
"""
import email
import email.policy
import os
import random
import smtplib
import sys
import time
from email.header import Header
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

PORT, MAILDIR, OUT = int(sys.argv[1]), sys.argv[2], sys.argv[3]
os.makedirs(OUT, exist_ok=True)
rng = random.Random(14)
address = "lf-%d-%d@smtp.test" % (os.getpid(), int(time.time() * 1000) % 10**8)

# A subject long enough to fold between its encoded words, then plain text.
subject = Header("会議の資料について（再送）長い件名です" * 2, "iso-2022-jp")
subject.append(" no 1", "us-ascii")
m = MIMEMultipart()
m["Subject"] = subject
m["From"] = "=?iso-2022-jp?b?%s?= <sales@example.jp>" % \
    __import__("base64").b64encode("営業部".encode("iso-2022-jp")).decode()
m["To"] = address
m.attach(MIMEText("本文です。\n二行目\n", "plain", "iso-2022-jp"))
binary = bytes(rng.randrange(256) for _ in range(30000))
part = MIMEApplication(binary, "octet-stream")
part.add_header("Content-Disposition", "attachment",
                filename=Header("報告書.bin", "iso-2022-jp").encode())
m.attach(part)
notes = MIMEText("line one\nline two = 2\n" + "long " * 30 + "\n", "plain", "us-ascii")
notes.add_header("Content-Disposition", "attachment", filename="notes.txt")
m.attach(notes)

with smtplib.SMTP("127.0.0.1", PORT, timeout=10) as smtp:
    smtp.sendmail("sender@smtp.test", [address], m.as_bytes())

new = os.path.join(MAILDIR, "new")
deadline = time.time() + 10
path = None
while path is None and time.time() < deadline:
    for name in sorted(os.listdir(new)) if os.path.isdir(new) else []:
        with open(os.path.join(new, name), "rb") as f:
            if ("X-Original-To: %s\n" % address).encode() in f.read(4096):
                path = os.path.join(new, name)
    time.sleep(0.05)
if path is None:
    sys.exit("no delivery for " + address)

with open(path, "rb") as f:
    delivered = email.message_from_binary_file(f, policy=email.policy.default)
with open(os.path.join(OUT, "manifest"), "w") as manifest:
    manifest.write("MAIL %s\n" % path)
    for name in ("Received", "Subject", "From"):
        line = "%s: %s" % (name, delivered[name])
        manifest.write("FIELD %s\n" % line.encode("cp932").hex())
    for n, leaf in enumerate(delivered.iter_attachments()):
        saved = os.path.join(OUT, "file%d" % n)
        with open(saved, "wb") as f:
            # Text comes back with CR LF line ends, as it was sent.
            f.write(leaf.get_payload(decode=True).replace(b"\n", b"\r\n")
                    if leaf.get_content_maintype() == "text" else leaf.get_payload(decode=True))
        manifest.write("FILE %s %s\n" % (leaf.get_filename().encode("cp932").hex(), saved))
