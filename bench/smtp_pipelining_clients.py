#!/usr/bin/env python3
"""The senders of bench/smtp_pipelining_compare.sh: one mail to N recipients
over a connection of its own, COUNT times, through the delaying proxy;
prints "per-mail-ms X" (the median).

    smtp_pipelining_clients.py engine LIBPELKO PORT USER PASSWORD N COUNT
        PSendMail (ctypes), AUTH PLAIN
    smtp_pipelining_clients.py smtplib PORT USER PASSWORD N COUNT
        Python's smtplib: EHLO, AUTH PLAIN, MAIL, RCPT one by one, DATA, QUIT
    smtp_pipelining_clients.py curl PORT USER PASSWORD N COUNT
        curl smtp:// with --mail-rcpt for every recipient
"""
import ctypes
import statistics
import subprocess
import sys
import tempfile
import time

BODY = "Subject: fifty\r\nFrom: bench@example.org\r\n\r\nOne mail to many.\r\n"


def recipients(n):
    return ["r%02d@smtp.test" % i for i in range(n)]


def engine(lib, port, user, password, n, count):
    pelko = ctypes.CDLL(lib)
    error = ctypes.create_string_buffer(128)
    to = "\t".join(recipients(n)).encode()
    sender = ("Bench <bench@example.org>\t%s:%s\tplain" % (user, password)).encode()
    server = ("127.0.0.1:%s:30" % port).encode()
    times = []
    for _ in range(count):
        start = time.perf_counter()
        if pelko.PSendMail(server, to, sender, b"fifty", b"One mail to many.", None, error) != 1:
            sys.exit("PSendMail: " + error.value.decode())
        times.append(time.perf_counter() - start)
    return times


def with_smtplib(port, user, password, n, count):
    import smtplib
    times = []
    for _ in range(count):
        start = time.perf_counter()
        with smtplib.SMTP("127.0.0.1", int(port)) as s:
            s.login(user, password)
            s.sendmail("bench@example.org", recipients(n), BODY)
        times.append(time.perf_counter() - start)
    return times


def with_curl(port, user, password, n, count):
    with tempfile.NamedTemporaryFile("w", suffix=".eml", delete=False) as f:
        f.write(BODY)
    command = ["curl", "-sS", "smtp://127.0.0.1:%s" % port, "--user", "%s:%s" % (user, password),
               "--mail-from", "bench@example.org", "-T", f.name]
    for r in recipients(n):
        command += ["--mail-rcpt", r]
    times = []
    for _ in range(count):
        start = time.perf_counter()
        subprocess.run(command, check=True)
        times.append(time.perf_counter() - start)
    return times


kind = sys.argv[1]
if kind == "engine":
    t = engine(sys.argv[2], *sys.argv[3:6], int(sys.argv[6]), int(sys.argv[7]))
elif kind == "smtplib":
    t = with_smtplib(*sys.argv[2:5], int(sys.argv[5]), int(sys.argv[6]))
else:
    t = with_curl(*sys.argv[2:5], int(sys.argv[5]), int(sys.argv[6]))
print("per-mail-ms %.1f" % (statistics.median(t) * 1000))
