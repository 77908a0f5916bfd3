#!/usr/bin/env python3
"""SortMail from Python through ctypes: the names of a folder of saved
mail as a variant array in their order, the flags and the delete word
through their addresses, Japanese folder, file names and filter text
through the CP932 conversions, and the texts for a bad folder and for an
empty selection."""
import ctypes
import email.header
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools"))
import host_support as hs  # noqa: E402

h = hs.pelko_host
lib = hs.LIB

# name on disk -> (Date field, Subject field, From field or None)
MAILS = {
    "会議.eml": ("Sun, 01 Mar 2026 10:00:00 +0000", email.header.Header("会議の件", "iso-2022-jp").encode(),
                 "Sales <sales@example.org>"),
    "b.eml": ("Tue, 03 Mar 2026 10:00:00 +0000", "lunch", "bob@example.org"),
    "c.eml": ("Mon, 02 Mar 2026 10:00:00 +0000", email.header.Header("会議", "iso-2022-jp").encode() + " memo", None),
}


def mail_folder(tag):
    """The three mails in a folder with a Japanese name, beside a dot-file
    and a subfolder that are never listed."""
    folder = os.path.join(hs.temp_folder(tag), "受信")
    os.makedirs(os.path.join(folder, "sub"))
    for name, (date, subject, sender) in list(MAILS.items()) + [(".hidden", MAILS["b.eml"])]:
        fields = "Date: %s\r\nSubject: %s\r\n" % (date, subject) + ("From: %s\r\n" % sender if sender else "")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(fields.encode("ascii") + b"\r\nbody\r\n")
    return folder


class SortMailTest(unittest.TestCase):
    def test_names_in_their_order(self):
        folder = mail_folder("order")
        by_date = ["会議.eml", "c.eml", "b.eml"]
        for key, flags, filter_text, expected in (
                ("Date:", 0, "", by_date),
                ("Date:", 1, "", by_date[::-1]),
                ("Date:", 0, "From:=SALES", ["会議.eml"]),
                ("Date:", 0, "From:!sales", ["c.eml", "b.eml"]),  # c has no From line
                ("Date:", 1, "Subject:=会議", ["c.eml", "会議.eml"]),  # both encoded words, decoded to CP932
                ("Subject:", 0, "", ["b.eml", "c.eml", "会議.eml"])):  # "LUNCH", "会議 MEMO", "会議の件"
            with self.subTest(key=key, flags=flags, filter=filter_text):
                self.assertEqual(h.sort_mail(lib, folder, key, flags, filter_text), expected)
        # Null flag and delete addresses count as 0; no key keeps the listing.
        with h.Args(lib, folder) as a:
            names = h.take_variant(lib, lib.SortMail(a.refs()[0], None, None, None, None))
        self.assertEqual(sorted(names), sorted(by_date))

    def test_delete_returns_the_names_of_the_files_it_removed(self):
        folder = mail_folder("delete")
        self.assertEqual(h.sort_mail(lib, folder, "Date:", 0, "From:=example.org", 1), ["会議.eml", "b.eml"])
        self.assertEqual(sorted(os.listdir(folder)), [".hidden", "c.eml", "sub"])

    def test_texts_instead_of_names(self):
        folder = mail_folder("texts")
        empty = hs.temp_folder("empty")
        for args, expected in (((folder, "Date:", 0, "Subject:=nowhere"), ""),
                               ((folder, "", 0, "Subject:?x"), ""),  # an operator that keeps nothing
                               ((empty, "Date:"), ""),
                               ((os.path.join(folder, "missing"),), "error not directory"),
                               ((os.path.join(folder, "b.eml"),), "error not directory"),
                               (("",), "error not directory"),
                               ((None,), "error not directory")):
            with self.subTest(args=args):
                self.assertEqual(h.sort_mail(lib, *args), expected)
        self.assertEqual(len(os.listdir(folder)), 5)  # nothing deleted


if __name__ == "__main__":
    unittest.main(verbosity=2)
