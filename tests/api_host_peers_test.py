#!/usr/bin/env python3
"""The host-language entries against the real servers of tests/peers, from
Python through ctypes: SendMail to Postfix, RcvMail and RcvMail2 with a
progress procedure written in Python against Dovecot, and SendMailEx
through the Mavlet.exe companion program, and the Date fields of RcvMail's
LIST summaries in zones with minutes."""
import contextlib
import io
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
import host_support as hs  # noqa: E402
import smtp_delivered  # noqa: E402

h = hs.pelko_host
lib = hs.LIB
TAG = str(os.getpid())


def smtp_server():
    return "127.0.0.1:%s:10" % hs.peer("SMTP_PORT")


def delivered(address, count=1, seconds=8):
    """The files Postfix stored for this recipient, parsed by Python."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        smtp_delivered.find(hs.peer("SMTP_MAILDIR"), address, count, seconds)
    return [smtp_delivered.parse(path) for path in out.getvalue().split()]


class SendMailTest(unittest.TestCase):
    def test_mail_arrives_and_the_result_is_empty(self):
        to = "host-send-%s@example.org" % TAG
        sender = "alice@example.org\t%s:%s" % (hs.peer("SMTP_USER"), hs.peer("SMTP_PASS"))
        self.assertEqual(h.send_mail(lib, smtp_server(), to, sender, "会議の件", "本文です\r\n", ""), "")
        [mail] = delivered(to)
        self.assertEqual(str(mail["Subject"]), "会議の件")
        self.assertEqual(mail.get_content().rstrip("\n"), "本文です")

    def test_null_subject_sends_an_empty_subject(self):
        to = "host-nosubject-%s@example.org" % TAG
        self.assertEqual(h.send_mail(lib, smtp_server(), to, "alice@example.org", None, "b", None), "")
        [mail] = delivered(to)
        self.assertEqual(str(mail.get("Subject", "")), "")

    def test_failure_gives_the_error_text(self):
        sender = "alice@example.org\t%s:wrong" % hs.peer("SMTP_USER")
        result = h.send_mail(lib, smtp_server(), "x@example.org", sender, "s", "b", "")
        self.assertTrue(result.startswith("AUTH LOGIN error "), result)
        self.assertNotIn("wrong", result)


class Mailbox:
    """A POP3 user of its own on the running Dovecot."""

    def __init__(self, tag):
        self.user, self.password = hs.add_pop3_user("host-" + tag)

    def put(self, messages):
        folder = hs.temp_folder("put")
        paths = []
        for i, message in enumerate(messages):
            paths.append(os.path.join(folder, "m%d" % i))
            with open(paths[-1], "wb") as f:
                f.write(message)
        hs.pop3_put(self.user, paths)

    def rcv(self, command, folder=None, progress=None):
        folder = folder or hs.temp_folder("rcv")
        server = "127.0.0.1:%s:5" % hs.peer("POP3_PORT")
        return h.rcv_mail(lib, server, self.user, self.password, command, folder, progress)


def message(i, size=0):
    return (b"Subject: m%d\r\nFrom: a@example.org\r\n\r\nbody %d\r\n" % (i, i)) + b"x" * size + b"\r\n"


class ReceiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.box = Mailbox("rcv")
        cls.messages = [message(1), message(2, 40000), message(3)]
        cls.box.put(cls.messages)

    def test_stat_is_an_array_of_one_element(self):
        size = sum(len(m) for m in self.messages)
        self.assertEqual(self.box.rcv("STAT"), ["3 %d" % size])

    def test_saveall_with_a_progress_procedure_in_python(self):
        calls = []

        def progress(sequence, got):
            calls.append((sequence, got))
            return 0

        proc = h.ProgressProc(progress)
        folder = hs.temp_folder("saveall")
        names = self.box.rcv("SAVEALL", folder, progress=proc)
        self.assertEqual(len(names), 3)
        for name, original in zip(names, self.messages):
            with open(name, "rb") as f:
                self.assertEqual(f.read(), original[:-2])
        self.assertEqual(sorted({s for s, _ in calls}), [1, 2, 3])
        for sequence, original in enumerate(self.messages, 1):
            counts = [got for s, got in calls if s == sequence]
            self.assertEqual(counts, sorted(counts))
            self.assertLessEqual(counts[-1], len(original) + 8)
        self.assertGreater(len([1 for s, _ in calls if s == 2]), 1)  # the large one in steps

    def test_progress_that_cancels(self):
        # Cancelled at the first message: nothing saved, the text comes back.
        proc = h.ProgressProc(lambda sequence, got: 1)
        self.assertEqual(self.box.rcv("SAVEALL", hs.temp_folder("cancel"), progress=proc), "canceled")
        # Cancelled at the third: the two names saved before, not the text.
        proc = h.ProgressProc(lambda sequence, got: int(sequence == 3))
        names = self.box.rcv("SAVEALL", hs.temp_folder("cancel-late"), progress=proc)
        self.assertIsInstance(names, list)
        self.assertEqual(len(names), 2)

    def test_list_summaries_give_the_exact_local_time(self):
        # Zones with minutes on both sides, against email.utils and
        # time.localtime in the process's own zone.
        dates = ["Sat, 01 Mar 2008 00:10:00 +0545", "Mon, 31 Dec 2007 23:40:00 -0330",
                 "Tue, 15 Jul 2008 10:30:00 +0200"]
        box = Mailbox("dates")
        box.put([b"Subject: d\r\nDate: %s\r\n\r\nbody\r\n" % d.encode() for d in dates])
        for zone in ["Asia/Kolkata", "America/St_Johns"]:
            with self.subTest(zone=zone), hs.local_zone(zone):
                summaries = box.rcv("LIST")
                self.assertEqual([s.split("\t")[2] for s in summaries], [hs.local_date_field(d) for d in dates])

    def test_dele_gives_its_status_text(self):
        box = Mailbox("dele")
        box.put([message(1), message(2)])
        self.assertEqual(box.rcv("DELE 1-2"), "2 message(s) deleted")
        self.assertEqual(box.rcv("STAT"), ["0 0"])

    def test_refused_login_gives_the_error_text(self):
        server = "127.0.0.1:%s:5" % hs.peer("POP3_PORT")
        result = h.rcv_mail(lib, server, self.box.user, "wrong", "STAT", hs.temp_folder("refused"))
        self.assertTrue(result.startswith("POP3 error "), result)


def requests(folder):
    """Request files left in the temporary folder (beside the send log and
    the send log's lock file)."""
    return [n for n in os.listdir(folder) if n.endswith(".txt")]


def send_in_background(temp, *fields):
    """SendMailEx with Mavlet.exe on PATH and TMPDIR set to `temp`."""
    path = os.environ["PATH"]
    os.environ["TMPDIR"] = temp
    os.environ["PATH"] = os.environ["PELKO_COMPANION_DIR"] + ":" + path
    try:
        return h.send_mail_ex(lib, *fields)
    finally:
        os.environ["PATH"] = path
        del os.environ["TMPDIR"]


def wait_for_entry(log, word):
    """The send log's text once an entry with `word` is in it (or after 5 s)."""
    entries = ""
    for _ in range(100):
        if os.path.exists(log):
            with open(log, "rb") as f:
                entries = f.read().decode("cp932")
        if word in entries:
            break
        time.sleep(0.05)
    return entries


class SendMailExTest(unittest.TestCase):
    def test_companion_sends_and_logs(self):
        temp = hs.temp_folder("background")
        log = os.path.join(temp, "send.log")
        to = "host-background-%s@example.org" % TAG
        sender = "alice@example.org\t%s:%s" % (hs.peer("SMTP_USER"), hs.peer("SMTP_PASS"))
        self.assertEqual(send_in_background(temp, log, smtp_server(), to, sender, "背景", "一行目\r\n二行目", ""), "")
        [mail] = delivered(to)
        self.assertEqual(str(mail["Subject"]), "背景")
        self.assertEqual(mail.get_content().rstrip("\n"), "一行目\n二行目")
        entries = wait_for_entry(log, "sent ")
        self.assertRegex(entries, r"^\d{6} \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}  sent 127\.0\.0\.1:\d+:10 " + to)
        self.assertNotIn(hs.peer("SMTP_PASS"), entries)
        self.assertEqual(requests(temp), [])  # the request file is gone

    def test_companion_logs_a_failure(self):
        temp = hs.temp_folder("background-fail")
        log = os.path.join(temp, "send.log")
        self.assertEqual(send_in_background(temp, log, "127.0.0.1:1:2", "x@example.org", "a@example.org", "", "", ""),
                         "")
        entries = wait_for_entry(log, "failed ")
        self.assertIn("  failed Cant connect Server 10061 127.0.0.1:1:2 x@example.org", entries)
        self.assertEqual(requests(temp), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
