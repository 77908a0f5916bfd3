#!/usr/bin/env python3
"""The mails of the UTF-8 decoding benchmark (bench/mime_utf8_compare.sh):
one UTF-8 mail of about MB megabytes with a UTF-8 body and five attachments
named in RFC 2231 form, and a folder of COUNT UTF-8 mails (encoded-word
subjects and names, 8-bit UTF-8 bodies), CR LF line ends.
    bench_utf8_mails.py WORKDIR MB COUNT   writes WORKDIR/utf8-big.eml, the
                                           attachments WORKDIR/utf8-att-N.bin and
                                           WORKDIR/utf8-mails/ unless present
"""
import base64
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_mails  # noqa: E402

TEXT = "会議の資料について。안녕하세요, 회의 자료입니다. Привет, материалы встречи. 🎉 "


def word(text):
    return "=?UTF-8?B?%s?=" % base64.b64encode(text.encode()).decode()


def write_big_mail(work, mb):
    path = os.path.join(work, "utf8-big.eml")
    body = (TEXT * 40 + "\n") * max(1, (mb << 20) // 200 // len((TEXT * 40).encode()))
    each = max(1, ((mb << 20) - len(body.encode())) // 5)
    with open(path, "wb") as f:
        f.write(("From: %s <a@example.com>\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
                 "Content-Type: multipart/mixed; boundary=\"=_b_\"\r\n\r\n"
                 "--=_b_\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\n" % (word("送信者"), word(TEXT))).encode())
        f.write(base64.encodebytes(body.encode()).replace(b"\n", b"\r\n"))
        for n in range(5):
            data = os.urandom(each)
            with open(os.path.join(work, "utf8-att-%d.bin" % n), "wb") as a:
                a.write(data)
            name = urllib.parse.quote("資料-%d.bin" % n)
            f.write(("--=_b_\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment; filename*=utf-8''%s\r\n\r\n" % name).encode())
            f.write(base64.encodebytes(data).replace(b"\n", b"\r\n"))
        f.write(b"--=_b_--\r\n")


# UTF-8 mails: encoded-word names and subjects, 8-bit UTF-8 bodies.
UTF8_MAIL = dict(words=TEXT.split(),
                 sender=lambda i, rng: word("送信者 %d" % i),
                 subject=lambda i, rng: "%s %d" % (word(" ".join(rng.choice(TEXT.split()) for _ in range(6))), i),
                 content_type="text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit")


if __name__ == "__main__":
    work, mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(work, exist_ok=True)
    big = os.path.join(work, "utf8-big.eml")
    if not os.path.exists(big) or os.path.getsize(big) < (mb << 20) * 9 // 10:
        write_big_mail(work, mb)
    folder = os.path.join(work, "utf8-mails")
    if not os.path.isdir(folder) or len(os.listdir(folder)) != count:
        bench_mails.write_mail_folder(folder, count, UTF8_MAIL)
