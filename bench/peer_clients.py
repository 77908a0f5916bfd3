#!/usr/bin/env python3
"""The peers' side of bench/compare_all.sh, with Python's standard library,
doing the same work as the engine's benchmark programs and printing the
same figure:
    peer_clients.py smtp-small HOST PORT TO FROM COUNT
        one smtplib session per mail, as a script sending notifications
        writes it (with-statement: EHLO, MAIL, RCPT, DATA, QUIT); prints
        "per-mail-ms X", the median of COUNT mails after one warm-up mail
    peer_clients.py pop3-roundtrip HOST PORT USER PASSWORD SESSIONS
        poplib: a session of STAT and one LIST n per message against a
        session of STAT alone, each SESSIONS times; prints
        "per-roundtrip-ms X" from the median over the pairs of sessions
    peer_clients.py ftp-get HOST PORT USER PASSWORD REMOTE LOCAL
    peer_clients.py ftp-put HOST PORT USER PASSWORD LOCAL REMOTE
        ftplib, passive mode, type I, with the library's default block sizes
    peer_clients.py instant-smtp
        an SMTP server on 127.0.0.1 that answers every command at once and
        keeps nothing; prints its port, then serves until it is killed
"""
import ftplib
import poplib
import smtplib
import socket
import socketserver
import statistics
import sys
import time
from email.message import EmailMessage


def smtp_small(host, port, to, sender, count):
    message = EmailMessage()
    message["From"] = sender
    message["To"] = to
    message["Subject"] = "notification"
    message.set_content("A short notification.\r\n")
    times = []
    for i in range(count + 1):
        start = time.perf_counter()
        with smtplib.SMTP(host, port) as s:
            s.send_message(message)
        if i:
            times.append((time.perf_counter() - start) * 1000)
    print("per-mail-ms %.4f" % statistics.median(times))


def pop3_roundtrip(host, port, user, password, sessions):
    def session(listing):
        start = time.perf_counter()
        p = poplib.POP3(host, port)
        p.user(user)
        p.pass_(password)
        count, _ = p.stat()
        if listing:
            for n in range(1, count + 1):
                p.list(n)
        p.quit()
        return (time.perf_counter() - start) * 1000, count

    sized, stat = [], []
    count = 0
    for _ in range(sessions):
        t, count = session(True)
        sized.append(t)
        stat.append(session(False)[0])
    # Pairs of sessions one after the other: the log-in varies from one
    # moment to the next far more than the round trips do.
    pairs = [a - b for a, b in zip(sized, stat)]
    print("per-roundtrip-ms %.5f" % (statistics.median(pairs) / count))
    print("messages %d" % count)


def ftp_transfer(host, port, user, password, local, remote, store):
    with ftplib.FTP() as ftp:
        ftp.connect(host, port)
        ftp.login(user, password)
        if store:
            with open(local, "rb") as f:
                ftp.storbinary("STOR " + remote, f)
        else:
            with open(local, "wb") as f:
                ftp.retrbinary("RETR " + remote, f.write)


class InstantSmtp(socketserver.StreamRequestHandler):
    def handle(self):
        w = self.wfile
        w.write(b"220 instant ESMTP\r\n")
        in_data = False
        for line in self.rfile:
            if in_data:
                if line in (b".\r\n", b".\n"):
                    in_data = False
                    w.write(b"250 2.0.0 queued\r\n")
                continue
            verb = line[:4].upper()
            if verb == b"EHLO":
                w.write(b"250-instant\r\n250 8BITMIME\r\n")
            elif verb == b"DATA":
                in_data = True
                w.write(b"354 go ahead\r\n")
            elif verb == b"QUIT":
                w.write(b"221 bye\r\n")
                return
            else:
                w.write(b"250 ok\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    mode = sys.argv[1]
    if mode == "smtp-small":
        smtp_small(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], int(sys.argv[6]))
    elif mode == "pop3-roundtrip":
        pop3_roundtrip(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], int(sys.argv[6]))
    elif mode in ("ftp-get", "ftp-put"):
        a = sys.argv
        store = mode == "ftp-put"
        local, remote = (a[6], a[7]) if store else (a[7], a[6])
        ftp_transfer(a[2], int(a[3]), a[4], a[5], local, remote, store)
    elif mode == "instant-smtp":
        # Unbuffered writes: every reply leaves at once, as its own segment.
        InstantSmtp.wbufsize = 0
        with Server(("127.0.0.1", 0), InstantSmtp) as server:
            print(server.server_address[1], flush=True)
            server.serve_forever()
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
