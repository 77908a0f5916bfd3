#!/usr/bin/env python3
"""Mail in many languages and charsets, made by Python's email package
(policies default and SMTP, and the legacy MIMEText/Header classes) and by
nodemailer's MailComposer (scripts/install-node-deps.sh installs it), read
by PMIME in the UTF-8 and CP932 text modes and checked against Python's
own parser (policy default): subject, sender's name, body text, attachment
names and bytes.  A few hand-made mails cover forms these programs do not
write (RFC 2231 continuations, a character split across two encoded words,
invalid bytes in a declared charset), and the default mode is checked for
what it keeps and for the RFC 2231 names it now reads too."""
import ctypes
import email
import email.charset
import email.policy
import json
import os
import subprocess
import sys
import unittest
from email.header import Header
from email.headerregistry import Address
from email.message import EmailMessage
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email import encoders

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
import host_support as hs  # noqa: E402

lib = hs.LIB
DEFAULT, CP932, UTF8 = 0, 1, 2
GETA = "\u3013"

# (language, text, the charsets that hold it)
TEXTS = [
    ("ja", "会議の資料について ①", ["utf-8", "shift_jis", "iso-2022-jp", "euc-jp"]),
    ("zh", "你好，附件是会议资料", ["utf-8", "gbk"]),
    ("zh-tw", "你好，附件是會議資料", ["big5"]),
    ("ko", "안녕하세요 회의 자료입니다", ["utf-8", "euc-kr"]),
    ("ru", "Привет, это материалы встречи", ["utf-8", "koi8-r"]),
    ("el", "Γειά σου κόσμε", ["utf-8", "iso-8859-7"]),
    ("fr", "Réunion à Zürich — coût 5 €", ["utf-8", "windows-1252"]),
    ("de", "Grüße aus Köln", ["iso-8859-1", "iso-8859-15"]),
    ("emoji", "Party time 🎉🎂", ["utf-8"]),
]
# Python's shift_jis codec is not CP932 (it has no "①"): the mails in
# Shift_JIS keep to characters both agree on.
LEGACY_SAFE = {"shift_jis": "会議の資料について"}


def pmime(command, path, folder, mode):
    before = lib.PSetTextMode(mode)
    results = (ctypes.c_ssize_t * 257)()
    error = ctypes.create_string_buffer(80)
    try:
        n = lib.PMIME(command.encode(), path.encode(), folder.encode(), results, error)
        lines = [ctypes.string_at(results[i]) for i in range(1, n + 1)]
        lib.PFreeArray(results)
    finally:
        lib.PSetTextMode(before)
    return lines


def in_cp932(text):
    """The text as the CP932 mode gives it: U+3013 for what CP932 lacks."""
    out = []
    for ch in text:
        try:
            out.append(ch.encode("cp932"))
        except UnicodeEncodeError:
            # Python's cp932 lacks U+2014 EM DASH, which the Windows table
            # (and the engine) writes as the dash 0x815C.
            out.append(b"\x81\x5c" if ch == "\u2014" else GETA.encode("cp932"))
    return b"".join(out)


def reference(data):
    """What Python's parser reads: subject, sender name, body, files."""
    msg = email.message_from_bytes(data, policy=email.policy.default)
    body = msg.get_body(("plain",))
    files = [(part.get_filename(), part.get_payload(decode=True)) for part in msg.iter_attachments()]
    sender = msg["from"].addresses[0].display_name if msg["from"] else ""
    return str(msg["subject"]), sender, body.get_content() if body else "", files


def mails(folder):
    """(name, bytes) of every mail of the corpus."""
    out = []
    for lang, text, charsets in TEXTS:
        for charset in charsets:
            text = LEGACY_SAFE.get(charset, text)
            for cte in ("base64", "quoted-printable", "8bit"):
                if charset == "iso-2022-jp" and cte != "base64":
                    cte = "7bit"
                m = EmailMessage(policy=email.policy.SMTP if cte == "base64" else email.policy.default)
                m["Subject"] = text
                m["From"] = Address(display_name=text.split()[0], addr_spec="sender@example.org")
                m["To"] = "reader@example.org"
                m.set_content(text + "\n" + lang + " second line\n", charset=charset, cte=cte)
                m.add_attachment(("%s %s" % (lang, text)).encode("utf-8"), maintype="application",
                                 subtype="octet-stream", filename="%s-%s.bin" % (lang, text.split()[0]))
                out.append(("%s-%s-%s-new" % (lang, charset, cte), m.as_bytes()))
            # The legacy classes: header words and RFC 2231 names in the
            # charset itself (but Python labels Big5 words "big5_tw", which
            # its own parser then misreads: no reference there).
            if charset == "big5":
                continue
            legacy_text = text
            m = MIMEMultipart()
            words = email.charset.Charset(charset)
            words.header_encoding = email.charset.BASE64  # Python writes some charsets raw otherwise
            m["Subject"] = Header(legacy_text, words)
            m["From"] = "sender@example.org"
            m.attach(MIMEText(legacy_text + "\n", "plain", charset))
            part = MIMEBase("application", "octet-stream")
            part.set_payload(b"\x00\x01legacy\xff")
            encoders.encode_base64(part)
            part.add_header("Content-Disposition", "attachment",
                            filename=(charset, "", legacy_text.split()[0][:12] + ".dat"))
            m.attach(part)
            out.append(("%s-%s-legacy" % (lang, charset), m.as_bytes()))
    return out


def field(lines, name):
    for line in lines:
        if line.lower().startswith(name.lower().encode() + b":"):
            return line[len(name) + 1:].lstrip(b" ")
    return None


def body_of(lines):
    for line in lines:
        if line.startswith(b"Body: "):
            return line[6:]
    return None


def files_of(lines):
    return [line[6:] for line in lines if line.startswith(b"File: ")]


def nodemailer_mails(folder):
    """(name, bytes) of the mails nodemailer writes (tests/tools/nodemailer_corpus.js)."""
    modules = os.path.join(os.environ.get("PELKO_NODE_MODULES", "/usr/local/lib/pelko-test-node"), "node_modules")
    if not os.path.isdir(os.path.join(modules, "nodemailer")):
        raise RuntimeError("nodemailer is missing: run scripts/install-node-deps.sh")
    out = os.path.join(folder, "nodemailer")
    os.makedirs(out, exist_ok=True)
    script = os.path.join(hs.SOURCE_DIR, "tests", "tools", "nodemailer_corpus.js")
    subprocess.run(["node", script, out], check=True, env=hs.plain_env(NODE_PATH=modules), timeout=60)
    with open(os.path.join(out, "manifest.json")) as f:
        names = json.load(f)
    result = []
    for name in names:
        with open(os.path.join(out, name + ".eml"), "rb") as f:
            result.append(("nodemailer-" + name, f.read()))
    return result


class CorpusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = hs.temp_folder("charsets")
        cls.corpus = []
        for name, data in mails(cls.folder) + nodemailer_mails(cls.folder):
            path = os.path.join(cls.folder, name + ".eml")
            with open(path, "wb") as f:
                f.write(data)
            cls.corpus.append((name, path, reference(data)))

    def check(self, mode, encode):
        for name, path, (subject, sender, body, files) in self.corpus:
            with self.subTest(mail=name):
                out = os.path.join(self.folder, "out-%d-%s" % (mode, name))
                os.makedirs(out, exist_ok=True)
                lines = pmime("GET", path, out, mode)
                self.assertEqual(encode(subject), field(lines, "Subject"))
                if sender:
                    # Python's address parser keeps the blanks between adjacent
                    # encoded words of a display name, which RFC 2047 drops.
                    self.assertIn(encode(sender).replace(b" ", b""), field(lines, "From").replace(b" ", b""))
                self.assertEqual(encode(body).replace(b"\r\n", b"\n"), body_of(lines).replace(b"\r\n", b"\n"))
                written = files_of(lines)
                self.assertEqual(len(files), len(written))
                for (filename, payload), path_bytes in zip(files, written):
                    system_path = path_bytes.decode("utf-8" if mode == UTF8 else "cp932")
                    self.assertEqual(os.path.join(out, "").encode() + encode(filename),
                                     os.path.join(out, "").encode() + os.path.basename(path_bytes))
                    with open(system_path, "rb") as f:
                        self.assertEqual(payload, f.read())

    def test_utf8_mode_reads_like_python(self):
        self.check(UTF8, lambda s: s.encode("utf-8"))

    def test_cp932_mode_reads_like_python_with_geta_for_the_rest(self):
        self.check(CP932, in_cp932)


def hand_made(name):
    return os.path.join(hs.SOURCE_DIR, "tests", "fixtures", "mime", "charsets", name)


class HandMadeTest(unittest.TestCase):
    def setUp(self):
        self.out = hs.temp_folder("handmade")

    def test_rfc2231_continuations_preference_and_encoded_words_in_quotes(self):
        # The RFC 2231 form wins over a plain filename= beside it; encoded
        # and plain sections mix; name*= serves when there is no filename.
        expected = {"continuations.eml": ["資料-part two①.txt", "café.bin"],
                    "encoded_word_name.eml": ["日本語.txt"]}
        for fixture, names in expected.items():
            for mode, encode in ((UTF8, lambda s: s.encode()), (CP932, in_cp932)):
                with self.subTest(fixture=fixture, mode=mode):
                    lines = pmime("GET", hand_made(fixture), self.out, mode)
                    self.assertEqual([encode(n) for n in names], [os.path.basename(p) for p in files_of(lines)])
                    self.assertEqual(b"body", body_of(lines))
                    quick = pmime("QUICK2", hand_made(fixture), self.out, mode)
                    self.assertEqual([encode(n) for n in names], files_of(quick))

    def test_split_character_and_invalid_bytes(self):
        lines = pmime("GET", hand_made("split_and_invalid.eml"), self.out, UTF8)
        # One character split across two words comes out whole.
        self.assertEqual("資料の件".encode(), field(lines, "Subject"))
        # Invalid bytes in the declared charset: replaced, the rest kept.
        self.assertEqual("ok \ufffd still here\r\n".encode(), body_of(lines))

    def test_spec_mode_keeps_bytes_and_reads_rfc2231_names(self):
        path = os.path.join(self.out, "default.eml")
        m = EmailMessage()
        m["Subject"] = "会議"
        m.set_content("こんにちは\n", charset="utf-8", cte="8bit")
        m.add_attachment(b"data", maintype="application", subtype="pdf", filename="資料①é€.pdf")
        with open(path, "wb") as f:
            f.write(m.as_bytes())
        lines = pmime("GET", path, self.out, DEFAULT)
        # Other charsets pass through as bytes, as they always did.
        self.assertEqual("こんにちは\r\n".encode(), body_of(lines))
        self.assertEqual("会議".encode(), field(lines, "Subject"))
        # The RFC 2231 name is a file, CP932 with '_' for what CP932 lacks.
        self.assertEqual(["資料①_€.pdf".encode("cp932", "replace").replace(b"?", b"_")],
                         [os.path.basename(p) for p in files_of(lines)])
        self.assertEqual(1, len(files_of(lines)))

    def test_three_modes_side_by_side(self):
        path = os.path.join(self.out, "three.eml")
        m = EmailMessage()
        m["Subject"] = "안녕 😀 日本"
        m.set_content("Ünïcode 日本\n", charset="utf-8", cte="quoted-printable")
        with open(path, "wb") as f:
            f.write(m.as_bytes())
        subjects = [field(pmime("GET", path, self.out, mode), "Subject") for mode in (DEFAULT, CP932, UTF8)]
        self.assertEqual("안녕 😀 日本".encode(), subjects[0])  # the words' bytes, as the default mode gives them
        self.assertEqual(in_cp932("안녕 😀 日本"), subjects[1])
        self.assertEqual("안녕 😀 日本".encode(), subjects[2])
        bodies = [body_of(pmime("GET", path, self.out, mode)) for mode in (DEFAULT, CP932, UTF8)]
        self.assertEqual("Ünïcode 日本\r\n".encode(), bodies[0])
        self.assertEqual(in_cp932("Ünïcode 日本\r\n"), bodies[1])
        self.assertEqual("Ünïcode 日本\r\n".encode(), bodies[2])


if __name__ == "__main__":
    unittest.main()
