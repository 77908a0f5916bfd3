#!/usr/bin/env python3
"""Reads the mail that the test SMTP server delivered, with Python's email
package as an independent parser.

  smtp_delivered.py find MAILDIR ADDRESS COUNT SECONDS
      waits up to SECONDS until COUNT delivered files carry ADDRESS in their
      X-Original-To field, and prints their paths (exit 1 when too few came)
  smtp_delivered.py show FILE
      prints what the mail holds, one "key: value" line each, in UTF-8:
      the delivery fields, the decoded Subject, From, To, Cc and Reply-To
      (display names decoded, as 'name|address' joined by ', '), the names
      of all head fields, and one "part:" line per leaf part (type, decoded
      file name, decoded size, SHA-256) with a "text:" line (JSON-quoted)
      for an inline text part.
"""
import email
import email.policy
import hashlib
import json
import os
import sys
import time


def parse(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.default)


def find(maildir, address, count, seconds):
    new = os.path.join(maildir, "new")
    deadline = time.time() + seconds
    while True:
        found = []
        for name in sorted(os.listdir(new)) if os.path.isdir(new) else []:
            path = os.path.join(new, name)
            try:
                with open(path, "rb") as f:
                    head = f.read(4096)
            except OSError:
                continue
            for line in head.split(b"\n")[:4]:
                if line.lower().startswith(b"x-original-to:") and \
                        line.split(b":", 1)[1].strip().lower() == address.lower().encode():
                    found.append(path)
        if len(found) >= count or time.time() >= deadline:
            break
        time.sleep(0.05)
    sys.stdout.write("".join(p + "\n" for p in found))
    return 0 if len(found) >= count else 1


def addresses(msg, name):
    header = msg[name]
    if header is None:
        return ""
    return ", ".join("%s|%s" % (a.display_name, a.addr_spec) for a in header.addresses)


def show(path):
    msg = parse(path)
    lines = ["%s: %s" % (k, msg.get(k, "")) for k in
             ("Return-Path", "X-Original-To", "Delivered-To", "Message-ID", "Date")]
    lines.append("received: %s" % " ".join(str(msg.get("Received", "")).split()))
    lines.append("subject: %s" % msg.get("Subject", ""))
    for name in ("From", "To", "Cc", "Reply-To"):
        lines.append("%s: %s" % (name.lower(), addresses(msg, name)))
    lines.append("fields: %s" % ",".join(msg.keys()))
    lines.append("defects: %s" % ",".join(type(d).__name__ for d in msg.defects))
    for part in msg.walk():
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b""
        lines.append("part: %s|%s|%d|%s" % (part.get_content_type(), part.get_filename() or "",
                                            len(data), hashlib.sha256(data).hexdigest()))
        if part.get_content_maintype() == "text" and not part.get_filename():
            lines.append("text: " + json.dumps(part.get_content(), ensure_ascii=False))
    sys.stdout.buffer.write(("\n".join(lines) + "\n").encode("utf-8"))
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "find":
        sys.exit(find(sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])))
    if len(sys.argv) == 3 and sys.argv[1] == "show":
        sys.exit(show(sys.argv[2]))
    sys.stderr.write(__doc__)
    sys.exit(2)
