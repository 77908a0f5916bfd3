#!/usr/bin/env python3
"""The same work as mime_decode_bench with Python's email package:
    mime_python_compare.py get MAILFILE OUTDIR   parse, write every attachment
    mime_python_compare.py quick1 FOLDER         read the headers of every file
With --decode (the UTF-8 benchmark) the text is decoded as a caller reads it:
policy default, text parts' content and the Subject and From as str.
"""
import email
import email.parser
import email.policy
import os
import resource
import sys
import time

decode = "--decode" in sys.argv
if decode:
    sys.argv.remove("--decode")
policy = email.policy.default if decode else email.policy.compat32
start = time.monotonic()
files = 0
if sys.argv[1] == "get":
    with open(sys.argv[2], "rb") as f:
        message = email.message_from_binary_file(f, policy=policy)
    for part in message.walk():
        if decode and part.get_content_maintype() == "text":
            part.get_content()
        name = part.get_filename()
        if name and not part.is_multipart():
            with open(os.path.join(sys.argv[3], os.path.basename(name)), "wb") as out:
                out.write(part.get_payload(decode=True))
    files = 1
else:
    parser = email.parser.BytesHeaderParser(policy=policy)
    for name in os.listdir(sys.argv[2]):
        with open(os.path.join(sys.argv[2], name), "rb") as f:
            headers = parser.parse(f)
        str(headers.get("Subject"))
        if decode:
            str(headers.get("From"))
        files += 1
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
print("python  %-7s %6d files %8.3f s  peak RSS %7.1f MB" % (sys.argv[1], files,
                                                             time.monotonic() - start, peak))
