#!/usr/bin/env python3
"""Round trips in the UTF-8 text mode through the real Postfix and Dovecot: a
mail with an emoji subject, a Korean body and a Cyrillic attachment name,
sent by PSendMail and by `pelko send`, read by Python's email as Postfix
stored it, fetched by PPOP3, decoded by PMIME and by ReadMail (UTF-16): all
equal.  A non-ASCII sender goes to Postfix with SMTPUTF8."""
import contextlib
import ctypes
import email
import email.policy
import io
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
import host_support as hs  # noqa: E402
import smtp_delivered  # noqa: E402

lib = hs.LIB
h = hs.pelko_host
UTF8 = 2
TAG = str(os.getpid())
SUBJECT = "Party time 🎉 회의 자료 — Ünïcode"
BODY = "안녕하세요,\n회의 자료를 보내 드립니다.\n"
NAME = "Отчёт за квартал.txt"
CONTENT = "Содержимое отчёта\n".encode("utf-8")


class Utf8Mode:
    def __enter__(self):
        self.before = lib.PSetTextMode(UTF8)

    def __exit__(self, *exc):
        lib.PSetTextMode(self.before)


def delivered(address):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        smtp_delivered.find(hs.peer("SMTP_MAILDIR"), address, 1, 8)
    return out.getvalue().split()


def python_reads(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    [part] = list(msg.iter_attachments())
    assert msg["from"].addresses[0].display_name == "Отправитель", str(msg["from"])
    return str(msg["subject"]), msg.get_body(("plain",)).get_content(), part.get_filename(), \
        part.get_payload(decode=True)


def pmime(path, folder):
    results = (ctypes.c_ssize_t * 257)()
    error = ctypes.create_string_buffer(80)
    n = lib.PMIME(b"GET", path.encode(), folder.encode(), results, error)
    lines = [ctypes.string_at(results[i]).decode("utf-8") for i in range(1, n + 1)]
    lib.PFreeArray(results)
    return lines


class RoundTripTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = hs.temp_folder("utf8-trip")
        cls.attachment = os.path.join(cls.folder, NAME)
        with open(cls.attachment, "wb") as f:
            f.write(CONTENT)
        cls.sender = "Отправитель <alice@example.org>\t%s:%s" % (hs.peer("SMTP_USER"), hs.peer("SMTP_PASS"))

    def check_all_ways(self, path, tag):
        """Python's reading of the stored file, then PPOP3 + PMIME, ReadMail."""
        subject, body, name, content = python_reads(path)
        self.assertEqual(SUBJECT, subject)
        self.assertEqual(BODY, body.replace("\r\n", "\n"))
        self.assertEqual(NAME, name)
        self.assertEqual(CONTENT, content)

        user, password = hs.add_pop3_user("utf8-" + tag)
        hs.pop3_put(user, [path])
        saved = hs.temp_folder("utf8-saved")
        results = (ctypes.c_ssize_t * 257)()
        error = ctypes.create_string_buffer(80)
        server = "127.0.0.1:%s:10" % hs.peer("POP3_PORT")
        with Utf8Mode():
            # The listing's summary has the subject in UTF-8 too.
            n = lib.PPOP3(server.encode(), user.encode(), password.encode(), b"LIST", None, results, error)
            self.assertEqual(1, n, error.value)
            summary = ctypes.string_at(results[1]).decode("utf-8")
            lib.PFreeArray(results)
            self.assertTrue(summary.startswith("Subject: " + SUBJECT + "\t"), summary)
            n = lib.PPOP3(server.encode(), user.encode(), password.encode(), b"SAVEALL", saved.encode(),
                          results, error)
        lib.PFreeArray(results)
        self.assertEqual(1, n, error.value)
        [fetched] = [os.path.join(saved, f) for f in os.listdir(saved)]

        out = hs.temp_folder("utf8-out")
        with Utf8Mode():
            lines = pmime(fetched, out)
            hosted = h.read_mail(lib, fetched.encode(), b"", out.encode())
        self.assertIn("Subject: " + SUBJECT, lines)
        self.assertIn("Body: " + BODY.replace("\n", "\r\n"), lines)
        files = [line[6:] for line in lines if line.startswith("File: ")]
        self.assertEqual([os.path.join(out, NAME)], files)
        with open(files[0], "rb") as f:
            self.assertEqual(CONTENT, f.read())
        # The host entry gives the same text as UTF-16.
        self.assertIn("Subject: " + SUBJECT, hosted)
        self.assertIn("Body: " + BODY.replace("\n", "\r\n"), hosted)

    def test_psendmail(self):
        to = "utf8-c-%s@example.org" % TAG
        error = ctypes.create_string_buffer(80)
        server = "127.0.0.1:%s:10" % hs.peer("SMTP_PORT")
        with Utf8Mode():
            ok = lib.PSendMail(server.encode(), to.encode(), self.sender.encode(), SUBJECT.encode(),
                               BODY.encode(), self.attachment.encode(), error)
        self.assertEqual(1, ok, error.value)
        [path] = delivered(to)
        self.check_all_ways(path, "c")

    def test_pelko_send(self):
        to = "utf8-cli-%s@example.org" % TAG
        tool = os.path.join(hs.BINARY_DIR, "pelko")
        run = subprocess.run([tool, "send", "--server", "127.0.0.1:%s:10" % hs.peer("SMTP_PORT"), "--to", to,
                              "--from", "Отправитель <alice@example.org>", "--subject", SUBJECT, "--body", BODY,
                              "--file", self.attachment, "--user", hs.peer("SMTP_USER")],
                             env=hs.plain_env(PELKO_SMTP_PASSWORD=hs.peer("SMTP_PASS")), capture_output=True)
        self.assertEqual(0, run.returncode, run.stderr)
        [path] = delivered(to)
        self.check_all_ways(path, "cli")

    def test_non_ascii_sender_goes_with_smtputf8(self):
        to = "utf8-smtputf8-%s@example.org" % TAG
        error = ctypes.create_string_buffer(80)
        server = "127.0.0.1:%s:10" % hs.peer("SMTP_PORT")
        sender = "ユーザー@example.org"
        with Utf8Mode():
            ok = lib.PSendMail(server.encode(), to.encode(), sender.encode(), b"smtputf8", b"body", None, error)
        self.assertEqual(1, ok, error.value)
        [path] = delivered(to)
        with open(path, "rb") as f:
            head = f.read(2048).decode("utf-8", "replace")
        self.assertIn("Return-Path: <ユーザー@example.org>", head)


if __name__ == "__main__":
    unittest.main()
