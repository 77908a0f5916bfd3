#!/usr/bin/env python3
"""Encoded words made by Python's email package, for the header decoding test.

Prints one case per line: the header text and the Shift_JIS (or, for charsets
that are not Japanese, the raw charset bytes) that decoding must give, both in
hexadecimal, separated by a blank.  Long texts come out as several words
folded onto continuation lines, as mail programs write them.
"""
import email.charset
import email.header

JAPANESE = [
    "あ",
    "日本語の件名",
    "Re: 会議の資料について（再送）",
    "カタカナとひらがなと漢字、ASCII も 123",
    "長い件名" * 12,
]
LATIN = ["café = 1", "Grüße aus Köln", "naïve_test ?=?"]

def charset(name, encoding):
    cs = email.charset.Charset(name)
    cs.header_encoding = encoding
    # The email package sends EUC-JP as ISO-2022-JP unless told otherwise.
    cs.output_charset = name
    cs.output_codec = name
    return cs

def emit(header, expected):
    print(header.encode("ascii").hex(), expected.hex())

for encoding in (email.charset.BASE64, email.charset.QP):
    for name in ("iso-2022-jp", "euc-jp"):
        for text in JAPANESE:
            words = email.header.Header(text, charset(name, encoding)).encode(linesep="\r\n")
            emit(words, text.encode("cp932"))
            # The blank between the last word and plain text stays, as
            # Python's own decoder keeps it.
            mixed = "Subject: " + words + " end"
            expected = str(email.header.make_header(email.header.decode_header(mixed)))
            assert expected == "Subject: " + text + " end", expected
            emit(mixed, expected.encode("cp932"))
    for name, texts in (("utf-8", JAPANESE + LATIN), ("iso-8859-1", LATIN)):
        for text in texts:
            words = email.header.Header(text, charset(name, encoding)).encode(linesep="\r\n")
            emit(words, text.encode(name))
