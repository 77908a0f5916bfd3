#!/usr/bin/env python3
"""The host-language entries from Python through ctypes, using only the
engine's own helpers to make and read strings and variants: Base64 beside
PBase64, ReadMail's option forms beside PMIME, SendMailEx's checks and its
request file, DialHangUp with and without a remote-access library, and
PelkoVersion."""
import ctypes
import email.header
import email.policy
import os
import stat
import subprocess
import sys
import unittest
from email.message import EmailMessage

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
import host_support as hs  # noqa: E402

h = hs.pelko_host
lib = hs.LIB
os.environ["TZ"] = "UTC"

SUBJECT = "会議の件"


def make_mail(folder, from_field=False, extra_fields=0):
    """A multipart mail as another program writes it: an ISO-2022-JP
    subject, a Japanese body, one binary attachment; CR LF line ends."""
    m = EmailMessage()
    m["Subject"] = "SUBJECT-WORD"
    if from_field:
        m["From"] = "alice@example.org"
    m["To"] = "bob@example.org"
    for i in range(extra_fields):
        m["X-A"] = "line %d" % i
    m.set_content("本文です\n二行目\n", charset="iso-2022-jp")
    m.add_attachment(b"hello\x00world", maintype="application", subtype="octet-stream", filename="a.bin")
    path = os.path.join(folder, "mail.eml")
    with open(path, "wb") as f:
        word = email.header.Header(SUBJECT, "iso-2022-jp").encode().encode("ascii")
        f.write(m.as_bytes(policy=email.policy.SMTP).replace(b"SUBJECT-WORD", word, 1))
    return path


def pmime(command, path, folder):
    """The C entry's lines, as the reference for ReadMail."""
    results = (ctypes.c_ssize_t * 257)()
    error = ctypes.create_string_buffer(80)
    n = lib.PMIME(command.encode(), path.encode(), folder.encode(), results, error)
    lines = [ctypes.string_at(results[i]).decode("cp932") for i in range(1, n + 1)]
    assert lib.PFreeArray(results) == max(n, 0)
    return lines


class Base64Test(unittest.TestCase):
    def test_each_type_matches_the_c_entry(self):
        texts = [b"", b"abc", "あいう漢字".encode("cp932"), b"YWJj", b"GyRCJCIbKEI=",
                 b"=?ISO-2022-JP?B?GyRCJCIbKEI=?=", b"=?ISO-2022-JP?B?GyRCMnE1RCRON28bKEI=?= x", b"AAEC"]
        for kind in range(4):
            for text in texts:
                out = ctypes.create_string_buffer(5 * len(text) + 32)
                n = lib.PBase64(kind, text, len(text), out, len(out))
                with self.subTest(kind=kind, text=text):
                    self.assertEqual(h.base64(lib, text, kind), out.raw[:max(n, 0)])

    def test_fixed_results(self):
        cases = [(b"abc", 0, b"YWJj"), (b"YWJj", 1, b"abc"), (b"AAEC", 1, b"\x00\x01\x02"),
                 (b"abc", 2, b"=?ISO-2022-JP?B?YWJj?="), (b"\x82\xa0", 2, b"=?ISO-2022-JP?B?GyRCJCIbKEI=?="),
                 (b"=?ISO-2022-JP?B?GyRCJCIbKEI=?=", 3, b"\x82\xa0"), (b"abc", 9, b""), (b"", 0, b""),
                 (None, 0, b"")]
        for text, kind, expected in cases:
            with self.subTest(text=text, kind=kind):
                self.assertEqual(h.base64(lib, text, kind), expected)


class ReadMailTest(unittest.TestCase):
    def setUp(self):
        self.folder = hs.temp_folder("readmail")
        self.out = os.path.join(self.folder, "out")
        os.mkdir(self.out)

    def test_empty_options_return_every_line_of_the_decode(self):
        path = make_mail(self.folder, from_field=True)
        reference = pmime("get", path, hs.temp_folder("reference"))
        got = h.read_mail(lib, path, "", self.out)
        self.assertEqual(got[:-1], reference[:-1])
        self.assertEqual(got[-1], "File: " + os.path.join(self.out, "a.bin"))
        self.assertEqual(got[0], "Subject: 会議の件")  # Japanese through the wide conversion
        with open(os.path.join(self.out, "a.bin"), "rb") as f:
            self.assertEqual(f.read(), b"hello\x00world")

    def test_option_forms(self):
        path = make_mail(self.folder)
        body = "Body: 本文です\r\n二行目\r\n"
        attachment = "File: " + os.path.join(self.out, "a.bin")
        cases = [
            # a word that matches nothing gives its placeholder, in its place
            ("subject:from:", ["Subject: 会議の件", "from:", body, attachment]),
            ("SUBJECT:to:", ["Subject: 会議の件", "To: bob@example.org", body, attachment]),
            # the body line comes for the word and again from the final step
            ("body:", [body, body, attachment]),
            # a leading lower-case s of a placeholder is capitalised
            ("sender:", ["Sender:", body, attachment]),
            # a last word without a colon matches only an equal line
            ("subject:to", ["Subject: 会議の件", "to", body, attachment]),
            ("To: bob", ["To: bob@example.org", " bob", body, attachment]),
            ("x" * 200 + ":", ["x" * 126 + "x", body, attachment]),
            # the quick scans: without attachments' files, without the body
            ("nofile:", ["nofile:", "Body: 本文です\r\n二行目\r\n\r\n", "File: a.bin"]),
            ("nobody:", []),
            ("nobody:to:", ["To: bob@example.org"]),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                self.assertEqual(h.read_mail(lib, path, options, self.out), expected)

    def test_refusals(self):
        path = make_mail(self.folder, extra_fields=150)
        for name in ["", None, os.path.join(self.folder, "missing"), self.folder]:
            with self.subTest(name=name):
                self.assertEqual(h.read_mail(lib, name, "", self.out), "invalid file name")
        empty_out = hs.temp_folder("nothing-written")
        self.assertEqual(h.read_mail(lib, path, "a:" * 62, empty_out), "too many option words")
        self.assertEqual(os.listdir(empty_out), [])
        self.assertEqual(len(h.read_mail(lib, path, "a:" * 61, self.out)), 61 + 2)
        # 150 lines selected twice: more than the 257 that a selection holds
        self.assertEqual(h.read_mail(lib, path, "x-a:x-a:", self.out), "too many lines selected")
        self.assertEqual(h.read_mail(lib, path, "x-a:", self.out)[:2], ["X-A: line 0", "X-A: line 1"])
        self.assertEqual(h.read_mail(lib, path, "", os.path.join(self.folder, "none")), "Path is not Directory")

    def test_default_output_folder_is_the_temporary_folder(self):
        path = make_mail(self.folder)
        temp = hs.temp_folder("tmpdir")
        os.environ["TMPDIR"] = temp
        try:
            self.assertEqual(h.read_mail(lib, path, "file:", None)[-1], "File: " + os.path.join(temp, "a.bin"))
        finally:
            del os.environ["TMPDIR"]


class SendMailExTest(unittest.TestCase):
    """The checks and the request file; the send itself is in the peers test."""

    def setUp(self):
        self.temp = hs.temp_folder("sendmailex")
        os.environ["TMPDIR"] = self.temp
        self.path = os.environ["PATH"]

    def tearDown(self):
        os.environ["PATH"] = self.path
        del os.environ["TMPDIR"]

    def test_checks_write_no_file(self):
        good = ["/tmp/log", "mail.example.org", "bob@example.org", "alice@example.org", "s", "b", ""]
        cases = [
            (0, "", "Logfile name invalid"), (0, None, "Logfile name invalid"),
            (1, "", "Server name invalid"), (2, "sales", "To field invalid"),
            (2, None, "To field invalid"), (2, "\u3000", "To field invalid"),  # 0x81 0x40: no second-byte match
            (3, "", "From field invalid"),
            # a line feed in a line field would shift every later field
            (0, "/tmp/log\nx", "Logfile name invalid"), (1, "mail\nhost", "Server name invalid"),
            (2, "bob@example.org\n/etc/passwd", "To field invalid"),
            (3, "a@b\nc", "From field invalid"), (4, "hi\n/tmp/secret", "Subject field invalid"),
            (6, "a.txt\nb.txt", "Files field invalid"),
        ]
        for index, value, expected in cases:
            fields = list(good)
            fields[index] = value
            with self.subTest(index=index, value=value):
                self.assertEqual(h.send_mail_ex(lib, *fields), expected)
                self.assertEqual(os.listdir(self.temp), [])

    def test_without_the_companion_nothing_is_left(self):
        # Only the interface name is started: a program named plain "Mavlet"
        # on the path is not the companion.
        folder = hs.temp_folder("no-companion")
        other = os.path.join(folder, "Mavlet")
        with open(other, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(other, 0o755)
        os.environ["PATH"] = folder
        result = h.send_mail_ex(lib, "/tmp/log", "srv", "bob@example.org", "alice@example.org", None, None, None)
        self.assertEqual(result, "Mavlet.exe cannot start")
        self.assertEqual(os.listdir(self.temp), [])

    def test_request_file_for_the_companion(self):
        # A stand-in companion that records its arguments, the file's mode
        # and content, and leaves the file for the test.
        bin_folder = hs.temp_folder("fake-companion")
        record = os.path.join(bin_folder, "record")
        script = os.path.join(bin_folder, "Mavlet.exe")
        with open(script, "w") as f:
            f.write("#!%s\nimport os, sys\nst = os.lstat(sys.argv[2])\n"
                    "open(%r, 'ab').write(repr((sys.argv[1:], oct(st.st_mode & 0o777), "
                    "open(sys.argv[2], 'rb').read())).encode() + b'\\n')\n" % (sys.executable, record))
        os.chmod(script, 0o755)
        os.environ["PATH"] = bin_folder + ":" + self.path
        body = "一行目\r\n二行目\r\n三"
        for _ in range(2):
            self.assertEqual(h.send_mail_ex(lib, ">log.txt", "srv:25", "bob@example.org",
                                            "alice@example.org\tuser:secret", "件名", body, ""), "")
        runs = []
        for _ in range(200):  # the companion runs detached: wait for both
            if os.path.exists(record):
                with open(record, "rb") as f:
                    runs = [eval(line) for line in f.read().splitlines()]
            if len(runs) == 2:
                break
            subprocess.run(["sleep", "0.05"], env=hs.plain_env())
        self.assertEqual(len(runs), 2)
        names = []
        for argv, mode, content in runs:
            self.assertEqual(argv[0], "/d")
            self.assertEqual(os.path.dirname(argv[1]), self.temp)
            self.assertEqual(mode, "0o600")
            self.assertEqual(content, (">log.txt\nsrv:25\nbob@example.org\nalice@example.org\tuser:secret\n"
                                       "件名\n\n" + body).encode("cp932"))
            names.append(os.path.basename(argv[1]))
        stamp = [n[:15] for n in names]
        if stamp[0] == stamp[1]:  # the same second: the next counter
            self.assertEqual(sorted(n[15:] for n in names), ["00.txt", "01.txt"])


def dial_hang_up_in(library_dir, **env):
    """DialHangUp in a fresh interpreter: the loader reads LD_LIBRARY_PATH
    when a process starts."""
    environment = dict(os.environ, **env)
    if library_dir:
        environment["LD_LIBRARY_PATH"] = library_dir
    else:
        environment.pop("LD_LIBRARY_PATH", None)
    code = "import host_support as hs; print(hs.pelko_host.dial_hang_up(hs.LIB))"
    run = subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True,
                         cwd=os.path.dirname(hs.__file__), timeout=30)
    assert run.returncode == 0, run.stderr
    return run.stdout.rstrip("\n")


class DialHangUpTest(unittest.TestCase):
    def test_without_a_remote_access_library(self):
        self.assertEqual(dial_hang_up_in(None), "cannot load rasapi32.dll")
        self.assertEqual(dial_hang_up_in(os.environ["PELKO_RASAPI_NOHANGUP_DIR"], PELKO_TEST_RAS_CONNECTIONS="a"),
                         "notfound RasHangUpA in rasapi32.dll")

    def test_connections(self):
        log = os.path.join(hs.temp_folder("ras"), "hangups")
        full = os.environ["PELKO_RASAPI_DIR"]
        self.assertEqual(dial_hang_up_in(full, PELKO_TEST_RAS_CONNECTIONS="Office,Home", PELKO_TEST_RAS_LOG=log),
                         "hangup complete. Home code=0")
        with open(log) as f:
            self.assertEqual(f.read(), "101 Office\n102 Home\n")  # both, in table order
        cases = [("", {}, "no connections"),
                 ("x", {"PELKO_TEST_RAS_CODE": "5"}, "hangup complete. x code=5"),
                 (",".join("c%d" % i for i in range(9)), {}, "no connections")]  # more than the table holds
        for names, env, expected in cases:
            with self.subTest(names=names):
                self.assertEqual(dial_hang_up_in(full, PELKO_TEST_RAS_CONNECTIONS=names, **env), expected)


class VersionTest(unittest.TestCase):
    def test_constant_text_at_one_address(self):
        self.assertEqual(h.version(lib), "PELKO.DLL = Mar  3 2007")
        self.assertEqual(lib.PelkoVersion(), lib.PelkoVersion())


class ReceiveRefusalTest(unittest.TestCase):
    def test_progress_address_and_user_name(self):
        proc = h.ProgressProc(lambda sequence, got: 0)
        self.assertEqual(h.rcv_mail(lib, "127.0.0.1:1:2", "u" * 100, "p", "STAT", progress=proc),
                         "Invalid NAME field")
        self.assertEqual(h.rcv_mail(lib, "127.0.0.1:1:2", "u", "p", "STAT", progress=proc),
                         h.rcv_mail(lib, "127.0.0.1:1:2", "u", "p", "STAT"))
        self.assertEqual(h.send_mail(lib, "127.0.0.1:1:2", "a@b", "c@d", "s", "b"), "Cant connect Server 10061")


if __name__ == "__main__":
    unittest.main(verbosity=2)
