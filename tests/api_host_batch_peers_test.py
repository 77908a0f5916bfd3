#!/usr/bin/env python3
"""SendMail2 from Python through ctypes against the real Postfix: a
callback written in Python that fills in the record between the two phases
of every mail, a callback that stops the run, the lines as recipients
without a callback, and the refusals.  The record's text fields are engine
strings throughout; what the host sees during the run is wide text, what it
finds after the call is 8-bit text again."""
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
import host_support as hs  # noqa: E402
from api_host_peers_test import delivered, smtp_server  # noqa: E402

h = hs.pelko_host
lib = hs.LIB
TAG = str(os.getpid())


def control_file(lines, tag):
    """A control file of these lines (str in CP932), CR LF ends."""
    path = os.path.join(hs.temp_folder(tag), "list.txt")
    with open(path, "wb") as f:
        f.write(b"".join(h.to_bytes(line) + b"\r\n" for line in lines))
    return path


def address(name, tag):
    return "host-batch-%s-%s-%s@example.org" % (tag, name, TAG)


class Seen:
    """What a callback saw at each call: (phase, current line, result, error
    text), the strings read as the wide text they must be then."""

    def __init__(self):
        self.calls = []

    def note(self, record):
        self.calls.append((record.phase, h.wide_text(lib, record.currentLine), record.result,
                           h.wide_text(lib, record.errorText)))


class Run:
    """One SendMail2 call over a record of engine strings, released after."""

    def __init__(self, lines, tag, **fields):
        fields.setdefault("sender", "alice@example.org")
        self.control = control_file(lines, tag)
        self.record = h.batch_record(lib, control_file=self.control, **fields)

    def send(self, callback=None, server=None):
        try:
            return h.send_mail2(lib, server if server is not None else smtp_server(), self.record, callback)
        finally:
            self.after = {name: h.field_bytes(lib, getattr(self.record, name))
                          for name, _ in h.HostBatchSendRecord._fields_[:8]}
            h.free_batch_record(lib, self.record)


class SendMail2Test(unittest.TestCase):
    def test_callback_fills_in_the_record_and_the_mails_go_there(self):
        # The lines are names (one in Japanese); the callback turns each into
        # an address of the to field and gives the subject in Japanese, both
        # written as a host writes them: new wide strings.
        names = {"山田": "yamada", "bob": "bob", "nobody": ""}
        run = Run(list(names), "fill", subject="placeholder", body="本文です\r\n")
        seen = Seen()

        def callback(pointer):
            record = pointer.contents
            seen.note(record)
            if record.phase == 0:
                name = names[h.wide_text(lib, record.currentLine)]
                h.set_wide_field(lib, record, "to", address(name, "fill") if name else "")
                h.set_wide_field(lib, record, "subject", "件名 " + (name or "none"))
            return 0

        proc = h.BatchSendCallback(callback)
        self.assertEqual(run.send(proc), 2)
        for name in ("yamada", "bob"):
            [mail] = delivered(address(name, "fill"))
            self.assertEqual(str(mail["Subject"]), "件名 " + name)
            self.assertEqual(mail.get_content().rstrip("\n"), "本文です")
        # Each mail: phase 0 with its line, phase 1 with its send's result;
        # the empty to field fails, and its text reaches the host.
        self.assertEqual([c[:3] for c in seen.calls],
                         [(0, "山田", 0), (1, "山田", 1), (0, "bob", 1), (1, "bob", 1),
                          (0, "nobody", 1), (1, "nobody", 0)])
        failure = seen.calls[-1][3]
        self.assertEqual(failure, "BAD Server or TO field")
        self.assertEqual(run.record.result, 2)
        self.assertEqual(run.record.groupSize, 2147483647)
        # Back in 8-bit form: the last values the callback gave; the error
        # text and the current line stay wide.
        self.assertEqual(run.after["to"], b"")
        self.assertEqual(run.after["subject"], "件名 none".encode("cp932"))
        self.assertEqual(run.after["body"], "本文です\r\n".encode("cp932"))
        self.assertEqual(run.after["sender"], b"alice@example.org")
        self.assertEqual(run.after["controlFile"], run.control.encode())
        self.assertEqual(run.after["currentLine"], "nobody".encode("utf-16-le"))
        self.assertEqual(run.after["errorText"], failure.encode("utf-16-le"))

    def test_callback_stops_at_a_chosen_line(self):
        # (phase, line) at which the callback answers 1, and the mails sent.
        for phase, line, sent in ((0, "c", 2), (1, "b", 2), (0, "a", 0)):
            with self.subTest(phase=phase, line=line):
                tag = "stop%d%s" % (phase, line)
                run = Run(["a", "b", "c", "d"], tag)
                seen = Seen()

                def callback(pointer, phase=phase, line=line, tag=tag):
                    record = pointer.contents
                    seen.note(record)
                    current = h.wide_text(lib, record.currentLine)
                    if record.phase == 0:
                        h.set_wide_field(lib, record, "to", address(current, tag))
                    return int((record.phase, current) == (phase, line))

                proc = h.BatchSendCallback(callback)
                self.assertEqual(run.send(proc), sent)
                self.assertEqual(run.record.result, sent)
                self.assertEqual(seen.calls[-1][:2], (phase, line))
                for name in "ab"[:sent]:
                    self.assertEqual(len(delivered(address(name, tag))), 1)
                self.assertEqual(run.after["currentLine"], line.encode("utf-16-le"))

    def test_group_size_set_to_zero_by_the_callback(self):
        # Every later group is as large as it can be: the run goes on to the
        # end of the file.  A run that never ends would spin inside the
        # engine, where only the alarm's default action ends the program.
        run = Run(["a", "b", "c"], "regroup", group_size=1)
        calls = []

        def callback(pointer):
            record = pointer.contents
            calls.append(record.phase)
            if record.phase == 0:
                h.set_wide_field(lib, record, "to", address(h.wide_text(lib, record.currentLine), "regroup"))
            else:
                record.groupSize = 0
            return int(len(calls) > 12)

        proc = h.BatchSendCallback(callback)
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
        signal.alarm(10)
        try:
            self.assertEqual(run.send(proc), 3)
        finally:
            signal.alarm(0)
        self.assertEqual(calls, [0, 1] * 3)
        for name in "abc":
            self.assertEqual(len(delivered(address(name, "regroup"))), 1)

    def test_without_a_callback_the_lines_are_the_recipients(self):
        to = [address("plain%d" % i, "plain") for i in range(3)]
        run = Run([to[0], "", to[1], to[2]], "plain", to="ignored@example.org", subject="一括",
                  group_size=2)
        self.assertEqual(run.send(), 3)
        for a in to:
            [mail] = delivered(a)
            self.assertEqual(str(mail["Subject"]), "一括")
        self.assertEqual(run.record.groupSize, 2)
        self.assertEqual(run.after["to"], b"ignored@example.org")
        self.assertEqual(run.after["subject"], "一括".encode("cp932"))
        self.assertEqual(run.after["currentLine"], to[2].encode("utf-16-le"))
        # The empty line's text stays: no later send failed.
        self.assertEqual(run.after["errorText"], "BAD Server or TO field".encode("utf-16-le"))

    def test_refusals_leave_the_record_as_it_came(self):
        folder = hs.temp_folder("refused")
        missing = os.path.join(folder, "missing.txt")
        for server, control, expected in ((smtp_server(), "", -1), ("", missing, -1),
                                          (smtp_server(), folder, -2), (smtp_server(), missing, -2)):
            with self.subTest(server=server, control=control):
                record = h.batch_record(lib, to="bob@example.org", sender="a@example.org", subject="件名",
                                        control_file=control)
                try:
                    self.assertEqual(h.send_mail2(lib, server, record), expected)
                    self.assertEqual(h.field_bytes(lib, record.controlFile), control.encode())
                    self.assertEqual(h.field_bytes(lib, record.subject), "件名".encode("cp932"))
                    self.assertIsNone(record.currentLine)
                    self.assertIsNone(record.errorText)
                finally:
                    h.free_batch_record(lib, record)
        self.assertEqual(lib.SendMail2(None, None, None), -1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
