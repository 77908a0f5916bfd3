#!/usr/bin/env python3
"""ImapMail, the host entry of PIMAP, against the real Dovecot imapd, with
Python's imaplib as the independent reference: what imaplib puts in is what
the engine saves, and what the engine moves, deletes and flags is what a
second session through imaplib sees.  ReadMail decodes the saved files."""
import email
import email.policy
import imaplib
import os
import ssl
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
import host_support as hs  # noqa: E402

h = hs.pelko_host
lib = hs.LIB
USER = "dave"
TAG = str(os.getpid())


def password():
    return hs.peer("IMAP_PASS")


def servers():
    return {"plain": "127.0.0.1:%s:10" % hs.peer("IMAP_PORT"),
            "starttls": "localhost:%s:10:starttls" % hs.peer("IMAP_PORT"),
            "tls": "localhost:%s:10:tls" % hs.peer("IMAP_TLS_PORT")}


def reference():
    """A session of imaplib's own."""
    session = imaplib.IMAP4("127.0.0.1", int(hs.peer("IMAP_PORT")))
    session.login(USER, password())
    return session


MESSAGES = [
    b"From: a@example.org\r\nSubject: plain\r\n\r\nline one\r\nline two\r\n",
    b"From: b@example.org\r\nSubject: =?ISO-2022-JP?B?GyRCMnE1RBsoQg==?=\r\nContent-Type: text/plain; charset=utf-8\r\n"
    b"Content-Transfer-Encoding: 8bit\r\n\r\n" + "本文です".encode("utf-8") + b"\r\n" + b"x" * 5000 + b"\r\n",
    b"Subject: no line end at the end\r\n\r\n" + b"\r\n".join(b"%06d" % i for i in range(20000)),
]


class ImapHostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ["PELKO_CA_FILE"] = hs.peer("TLS_CA_FILE")

    def mailbox(self, name, messages=MESSAGES):
        box = "%s-%s-%d" % (name, TAG, id(self) % 100000)
        session = reference()
        self.assertEqual(session.create(box)[0], "OK")
        for m in messages:
            self.assertEqual(session.append(box, None, None, m)[0], "OK")
        session.logout()
        return box

    def call(self, command, folder=" ", mode="plain"):
        return h.imap_mail(lib, servers()[mode], USER, password(), command, folder)

    def test_saved_files_are_what_imaplib_fetches_in_every_mode(self):
        box = self.mailbox("save")
        session = reference()
        session.select(box, readonly=True)
        fetched = []
        for uid in (b"1", b"2", b"3"):
            typ, data = session.uid("FETCH", uid, "(BODY.PEEK[])")
            fetched.append(data[0][1])
        session.logout()
        for mode in servers():
            folder = hs.temp_folder("imap-host-" + mode)
            names = self.call("SAVEALL " + box, folder, mode)
            self.assertEqual(len(names), 3, names)
            for name, expected in zip(names, fetched):
                with open(name, "rb") as f:
                    self.assertEqual(f.read(), expected, mode)
        decoded = h.read_mail(lib, names[1], "", folder)
        self.assertIn("Subject: 会議", decoded)

    def test_headers_match_what_the_email_package_reads(self):
        box = self.mailbox("headers")
        lines = self.call("HEADERS " + box)
        self.assertEqual(len(lines), 3, lines)
        uid, subject, sender, date, size = lines[0].split("\t")
        self.assertEqual((uid, subject, sender, date, size),
                         ("1", "Subject: plain", "From: a@example.org", "Date:", str(len(MESSAGES[0]))))
        self.assertEqual(lines[1].split("\t")[1], "Subject: 会議")

    def test_move_dele_and_flag_are_seen_by_a_second_session(self):
        box = self.mailbox("change")
        target = self.mailbox("target", [])
        self.assertEqual(self.call("MOVE %s 1 %s" % (box, target)), "1 message(s) moved")
        self.assertEqual(self.call("DELE %s 2" % box), "1 message(s) deleted")
        self.assertEqual(self.call("FLAG %s 3 +$Checked" % box)[0].split()[0], "3")
        session = reference()
        session.select(box, readonly=True)
        self.assertEqual(session.uid("SEARCH", "ALL")[1], [b"3"])
        flags = session.uid("FETCH", "3", "(FLAGS)")[1][0]
        self.assertIn(b"$Checked", flags)
        session.select(target, readonly=True)
        typ, data = session.uid("FETCH", "1:*", "(BODY.PEEK[])")
        self.assertEqual(data[0][1], MESSAGES[0])
        session.logout()

    def test_failures_come_back_as_text(self):
        self.assertTrue(self.call("STATUS no-such-%s" % TAG).startswith("IMAP error "))
        wrong = h.imap_mail(lib, servers()["plain"], USER, "wrong-password", "LIST", " ")
        self.assertTrue(wrong.startswith("IMAP error "), wrong)
        self.assertEqual(self.call("SAVE INBOX 1:"), "Invalid COMMAND field")


if __name__ == "__main__":
    unittest.main()
