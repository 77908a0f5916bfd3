#!/usr/bin/env python3
"""Builds mails with other software (Python's email package, mpack, s-nail)
into OUTDIR, saved with CR LF line ends as a POP3 client saves them, and
writes what Python's own email parser finds in each to OUTDIR/manifest:

    MAIL <mail file>
    BODY <file with the first text part, in Shift_JIS, CR LF line ends>
    FILE <attachment name in Shift_JIS, hexadecimal> <file with its bytes>
    END

Usage: mime_real_mails.py OUTDIR
"""
import email
import email.policy
import os
import random
import re
import shutil
import subprocess
import sys
from email.header import Header, decode_header, make_header
from email.message import EmailMessage, Message
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.application import MIMEApplication
from email.mime.message import MIMEMessage

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
rng = random.Random(42)
JAPANESE = "日本語のテキストです。\n二行目：全角ＡＢＣ、半角abc。\n"


def crlf(data):
    return re.sub(rb"\r?\n", b"\r\n", data)


def save(name, data):
    path = os.path.join(OUT, name + ".eml")
    with open(path, "wb") as f:
        f.write(crlf(data))
    return path


def encoded_name(text):
    return Header(text, "iso-2022-jp").encode()


def python_mails():
    binary = bytes(rng.randrange(256) for _ in range(100000))
    mails = {}

    # multipart/mixed: ISO-2022-JP text, a base64 binary, a quoted-printable
    # text file with an encoded Japanese name, a PDF named by the type.
    m = MIMEMultipart()
    m["Subject"] = Header("添付ファイルのテスト", "iso-2022-jp")
    m["From"] = "sender@example.com"
    m["To"] = "rcpt@example.com"
    m["Date"] = "Tue, 01 Jan 2008 00:30:00 +0900"
    m.attach(MIMEText(JAPANESE, "plain", "iso-2022-jp"))
    part = MIMEApplication(binary, "octet-stream")
    part.add_header("Content-Disposition", "attachment", filename="data.bin")
    m.attach(part)
    note = MIMEText("a=b\nline with trailing spaces   \n" + "long " * 40 + "\n", "plain", "utf-8")
    del note["Content-Transfer-Encoding"]
    note.set_payload(__import__("quopri").encodestring(note.get_payload().encode()).decode())
    note["Content-Transfer-Encoding"] = "quoted-printable"
    note.add_header("Content-Disposition", "attachment", filename=encoded_name("メモ.txt"))
    m.attach(note)
    pdf = MIMEApplication(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n", "pdf", name="report.pdf")
    m.attach(pdf)
    mails["py_mixed"] = m.as_bytes()

    # multipart/alternative with an html part.
    a = EmailMessage(policy=email.policy.SMTP)
    a["Subject"] = "alternative"
    a["From"] = "a@example.com"
    a.set_content("plain text version\nsecond line\n")
    a.add_alternative("<html><body><p>html version</p></body></html>\n", subtype="html")
    mails["py_alternative"] = a.as_bytes()

    # An attached message, after an alternative body, with an attachment.
    n = EmailMessage(policy=email.policy.SMTP)
    n["Subject"] = "nested"
    n.set_content("outer text\n")
    n.add_alternative("<p>outer html</p>\n", subtype="html")
    inner = EmailMessage(policy=email.policy.SMTP)
    inner["Subject"] = "inner message"
    inner["From"] = "inner@example.com"
    inner.set_content("inner body\n")
    n.add_attachment(inner)
    n.add_attachment(b"\x00\x01\x02zip", maintype="application", subtype="zip", filename="x.zip")
    mails["py_nested"] = n.as_bytes()

    # EUC-JP body in 8bit with an ISO-2022-JP subject (written by hand: the
    # email package turns euc-jp into iso-2022-jp on output).
    mails["py_eucjp"] = (b"Subject: " + encoded_name("ＥＵＣの本文").encode() + b"\n"
                         b"MIME-Version: 1.0\n"
                         b"Content-Type: text/plain; charset=\"EUC-JP\"\n"
                         b"Content-Transfer-Encoding: 8bit\n\n" + JAPANESE.encode("euc-jp"))

    # A base64 text body.
    b = EmailMessage(policy=email.policy.SMTP)
    b["Subject"] = "base64 body"
    b.set_content("line one\nline two\n", cte="base64")
    mails["py_base64_body"] = b.as_bytes()
    return mails


def tool_mails():
    mails = {}
    work = os.path.join(OUT, "tools-work")
    os.makedirs(work, exist_ok=True)
    blob = os.path.join(work, "blob.dat")
    with open(blob, "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(30000)))
    if shutil.which("mpack"):
        out = os.path.join(work, "mpack.eml")
        if os.path.exists(out):
            os.unlink(out)  # mpack refuses to overwrite
        subprocess.run(["mpack", "-s", "mpack subject", "-o", out, blob], check=True)
        mails["mpack"] = open(out, "rb").read()
    if shutil.which("s-nail"):
        out = os.path.join(work, "snail.eml")
        mta = os.path.join(work, "mta.sh")
        with open(mta, "w") as f:
            f.write("#!/bin/sh\ncat > '%s'\n" % out)
        os.chmod(mta, 0o755)
        env = dict(os.environ, HOME=work, MAILRC="/dev/null")
        subprocess.run(["s-nail", "-:/", "-Sv15-compat", "-Smta=" + mta, "-Sttycharset=utf-8",
                        "-Ssendcharsets=iso-2022-jp", "-s", "s-nail の件名", "-a", blob,
                        "-.", "rcpt@example.com"], input=JAPANESE.encode(), env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mails["snail"] = open(out, "rb").read()
    return mails


def header_text(value):
    return str(make_header(decode_header(value)))


def sjis(text):
    return text.encode("cp932")


def leaves(part):
    """The leaves in document order; an attached message is one leaf."""
    if part.get_content_maintype() == "multipart":
        for child in part.get_payload():
            yield from leaves(child)
    else:
        yield part


def expectations(path):
    raw = open(path, "rb").read()
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    body = None
    files = []
    # Attached messages: the bytes of the part's body as the mail has them.
    boundary = re.search(rb'boundary="([^"]+)"', raw)
    attached = [raw[m.end():raw.index(b"\r\n--" + boundary.group(1), m.end())]
                for m in re.finditer(rb"Content-Type: message/rfc822\r\n(?:.+\r\n)*\r\n", raw)]
    for part in leaves(msg):
        if part.get_content_type() == "message/rfc822":
            files.append((b"rfc822.txt", attached.pop(0)))
            continue
        if part.get_content_maintype() == "text" and body is None:
            charset = part.get_content_charset() or "us-ascii"
            text = part.get_payload(decode=True).decode(charset)
            body = sjis(text.replace("\r\n", "\n").replace("\n", "\r\n"))
            continue
        name = part.get_filename() or part.get_param("name")
        if name:
            name = header_text(name)
        elif part.get_content_subtype() == "html":
            name = "mail.htm"
        else:
            raise SystemExit("unexpected unnamed part in " + path)
        files.append((sjis(name), part.get_payload(decode=True)))
    return body, files


def main():
    mails = python_mails()
    mails.update(tool_mails())
    with open(os.path.join(OUT, "manifest"), "w") as manifest:
        for name, data in sorted(mails.items()):
            path = save(name, data)
            body, files = expectations(path)
            manifest.write("MAIL %s\n" % path)
            if body is not None:
                with open(path + ".body", "wb") as f:
                    f.write(body)
                manifest.write("BODY %s.body\n" % path)
            for i, (fname, data) in enumerate(files):
                expected = "%s.file%d" % (path, i)
                with open(expected, "wb") as f:
                    f.write(data)
                manifest.write("FILE %s %s\n" % (fname.hex(), expected))
            manifest.write("END\n")


main()
