#!/usr/bin/env python3
"""Parses a composed mail with Python's email package, as an independent
reader would, and prints what it found, one "key: value" line each, in
UTF-8: the decoded subject, the message type and boundary, the parser's
defects, and for every leaf part a "part:" line with its type, transfer
encoding, decoded file name, decoded size and SHA-256 (joined by '|'),
followed by a "text:" line (JSON-quoted) for the text of an inline text
part, or "inner-subject:" for an attached message."""
import email
import email.policy
import hashlib
import json
import sys


def main(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    lines = [
        "subject: %s" % msg["Subject"],
        "type: %s" % msg.get_content_type(),
        "boundary: %s" % msg.get_boundary(),
        "defects: %s" % ",".join(type(d).__name__ for d in msg.defects),
    ]
    for part in msg.walk():
        fields = [part.get_content_type(), part.get("Content-Transfer-Encoding", ""),
                  part.get_filename() or ""]
        if part.get_content_type() == "message/rfc822":
            lines.append("part: " + "|".join(fields))
            lines.append("inner-subject: %s" % part.get_payload(0)["Subject"])
            continue
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b""
        fields += [str(len(data)), hashlib.sha256(data).hexdigest()]
        lines.append("part: " + "|".join(fields))
        if part.get_content_maintype() == "text" and not part.get_filename():
            lines.append("text: " + json.dumps(part.get_content(), ensure_ascii=False))
    sys.stdout.buffer.write(("\n".join(lines) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main(sys.argv[1])
