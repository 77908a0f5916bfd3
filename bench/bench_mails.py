#!/usr/bin/env python3
"""The mails of the decoding benchmarks, shared by bench/mime_compare.sh and
bench/compare_all.py: one mail with a large Base64 attachment and a folder of
ordinary mails, with CR LF line ends, as saved from a mailbox.
    bench_mails.py WORKDIR MB COUNT   writes WORKDIR/big.eml (and big.bin, the
                                      attachment) and WORKDIR/mails/ unless present
"""
import base64
import os
import random
import sys


def write_big_mail(path, attachment, mb):
    data = os.urandom(mb << 20)
    with open(attachment, "wb") as f:
        f.write(data)
    with open(path, "wb") as f:
        f.write(b"From: a@example.com\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
                b"Content-Type: multipart/mixed; boundary=\"=_b_\"\r\n\r\n"
                b"--=_b_\r\nContent-Type: text/plain\r\n\r\nsee attachment\r\n"
                b"--=_b_\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
                b"Content-Transfer-Encoding: base64\r\n"
                b"Content-Disposition: attachment; filename=\"big.bin\"\r\n\r\n")
        f.write(base64.encodebytes(data).replace(b"\n", b"\r\n"))
        f.write(b"--=_b_--\r\n")


# The ordinary mails: ASCII text, an ISO-2022-JP subject word.
ASCII_MAIL = dict(words="lorem ipsum dolor sit amet consectetur adipiscing elit sed do".split(),
                  sender=lambda i, rng: "Sender %d" % i,
                  subject=lambda i, rng: "=?ISO-2022-JP?B?GyRCJCIbKEI=?= message %d" % i,
                  content_type="text/plain; charset=us-ascii")


def write_mail_folder(folder, count, kind=ASCII_MAIL):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(1)
    words = kind["words"]
    for i in range(count):
        body = "\r\n".join(" ".join(rng.choice(words) for _ in range(12)) for _ in range(rng.randrange(5, 60)))
        mail = ("Return-Path: <s%d@example.com>\r\nReceived: from mx.example.com by mail.example.org;"
                " Tue, 01 Jan 2008 00:30:00 +0900\r\nMessage-ID: <%d@example.com>\r\n"
                "From: %s <s%d@example.com>\r\nTo: r@example.org\r\n"
                "Subject: %s\r\n"
                "Date: Tue, 01 Jan 2008 00:30:00 +0900\r\nMIME-Version: 1.0\r\n"
                "Content-Type: %s\r\n\r\n%s\r\n") % (
            i, i, kind["sender"](i, rng), i, kind["subject"](i, rng), kind["content_type"], body)
        with open(os.path.join(folder, "m%05d.eml" % i), "wb") as f:
            f.write(mail.encode())


if __name__ == "__main__":
    work, mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    big = os.path.join(work, "big.eml")
    if not os.path.exists(big) or os.path.getsize(big) < mb << 20:
        write_big_mail(big, os.path.join(work, "big.bin"), mb)
    folder = os.path.join(work, "mails")
    if not os.path.isdir(folder) or len(os.listdir(folder)) != count:
        write_mail_folder(folder, count)
