#!/usr/bin/env python3
"""The work of PSortMail FOLDER "Date:" with Python's email package: list the
plain files, parse each header, sort by the Date field's instant (files
without one first).  Usage: mime_sort_python.py FOLDER [ROUNDS]"""
import email.parser
import email.policy
import email.utils
import os
import resource
import sys
import time

folder = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 1
parser = email.parser.BytesHeaderParser(policy=email.policy.compat32)
best = None
for _ in range(rounds):
    start = time.monotonic()
    keyed = []
    with os.scandir(folder) as entries:
        for entry in entries:
            if entry.name.startswith(".") or not entry.is_file():
                continue
            with open(entry.path, "rb") as f:
                headers = parser.parse(f)
            date = headers.get("Date")
            parsed = email.utils.parsedate_tz(date) if date else None
            keyed.append((email.utils.mktime_tz(parsed) if parsed else float("-inf"), entry.name))
    keyed.sort()
    elapsed = time.monotonic() - start
    best = elapsed if best is None else min(best, elapsed)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
print("python  %7d files  parse headers and sort by Date %7.3f s  peak RSS %.1f MB" % (len(keyed), best, peak))
