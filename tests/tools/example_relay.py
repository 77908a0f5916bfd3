#!/usr/bin/env python3
"""Runs one program of examples/python against the local test servers:
gives it a POP3 mailbox of its own and a recipient address of its own, and
hands the mail that Postfix stores for that address over to the mailbox
(the two servers keep separate stores).

  example_relay.py EXAMPLE.py
"""
import contextlib
import io
import os
import subprocess
import sys
import time

import host_support as hs
import smtp_delivered

example = sys.argv[1]
tag = os.path.splitext(os.path.basename(example))[0].replace("_", "-")
user, password = hs.add_pop3_user("example-" + tag)
to = "%s-%d@example.test" % (tag, os.getpid())
env = dict(os.environ,
           PELKO_SMTP_SERVER="127.0.0.1:%s:10" % hs.peer("SMTP_PORT"),
           PELKO_SMTP_USER=hs.peer("SMTP_USER"), PELKO_SMTP_PASSWORD=hs.peer("SMTP_PASS"),
           PELKO_POP3_SERVER="127.0.0.1:%s:10" % hs.peer("POP3_PORT"),
           PELKO_POP3_USER=user, PELKO_POP3_PASSWORD=password,
           PELKO_TO=to, PELKO_FROM="sender@example.test")
run = subprocess.Popen([sys.executable, example], env=env)
out = io.StringIO()
with contextlib.redirect_stdout(out):
    found = smtp_delivered.find(hs.peer("SMTP_MAILDIR"), to, 1, 20) == 0
if found:
    hs.pop3_put(user, out.getvalue().split())
try:
    code = run.wait(timeout=60)
except subprocess.TimeoutExpired:
    run.kill()
    code = 1
sys.exit(code if found else 1)
