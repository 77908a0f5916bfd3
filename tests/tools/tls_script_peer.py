#!/usr/bin/env python3
"""tls_script_peer.py MODE CERT_DIR PORT_FILE RESULT_FILE

One scripted TLS dialogue on 127.0.0.1 for the tests of the Windows build,
whose programs cannot run a TLS server of their own: it listens on a free
port, writes the port number to PORT_FILE, serves one connection with
CERT_DIR/server.pem and writes what the client sent to RESULT_FILE.  Every
wait is bounded; the script ends by itself.

MODE
  starttls-forged  SMTP up to STARTTLS, the 220 answer with a forged "250"
                   behind it in the same segment, then TLS: the first line
                   the client sends inside TLS is the result, answered 554.
  pieces           TLS from the start; the handshake and short lines leave in
                   pieces of 7 bytes, long ones in pieces of 1000, so that
                   every record arrives split: "+OK first", "second", a line
                   of 40000 'x'; then one line is read (the result) and
                   50000 'b' are sent.
  tls1.1           TLS 1.1 only (which a client must refuse): the handshake,
                   then the first line the client sends, if any.
A handshake that does not complete gives the count of bytes the client sent
after the server's first flight as the result.
"""
import os
import socket
import ssl
import sys
import time


def main():
    mode, certs, port_file, result_file = sys.argv[1:5]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))
    if mode == "tls1.1":
        context.minimum_version = context.maximum_version = ssl.TLSVersion.TLSv1_1
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(30)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    conn, _ = listener.accept()
    conn.settimeout(10)
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    # "after": bytes the client sent after the server's first flight, told
    # when the handshake does not complete (a client that refuses the server
    # sends nothing more: no key exchange).
    state = {"piece": 0, "plain": b"", "flight": False, "after": 0, "done": False}

    def flush():
        data = outgoing.read()
        if data:
            state["flight"] = True
        step = state["piece"] or len(data) or 1
        for at in range(0, len(data), step):
            conn.sendall(data[at:at + step])
            if state["piece"]:
                time.sleep(0.001)

    def feed():
        data = conn.recv(65536)
        if not data:
            raise EOFError
        if state["flight"] and not state["done"]:
            state["after"] += len(data)
        incoming.write(data)

    def plain_line():
        while b"\n" not in state["plain"]:
            data = conn.recv(4096)
            if not data:
                raise EOFError
            state["plain"] += data
        line, state["plain"] = state["plain"].split(b"\n", 1)
        return line.rstrip(b"\r")

    tls = context.wrap_bio(incoming, outgoing, server_side=True)

    def handshake():
        for _ in range(10000):
            try:
                tls.do_handshake()
                flush()
                state["done"] = True
                return
            except ssl.SSLWantReadError:
                flush()
                feed()
        raise TimeoutError

    pending = [b""]

    def tls_line():
        for _ in range(100000):
            if b"\n" in pending[0]:
                line, pending[0] = pending[0].split(b"\n", 1)
                return line.rstrip(b"\r")
            try:
                pending[0] += tls.read(65536)
            except ssl.SSLWantReadError:
                flush()
                feed()
        raise TimeoutError

    def send(data):
        tls.write(data)
        flush()

    result = b""
    try:
        if mode == "starttls-forged":
            conn.sendall(b"220 tls.test ESMTP\r\n")
            plain_line()
            conn.sendall(b"250-tls.test\r\n250 STARTTLS\r\n")
            if plain_line() == b"STARTTLS":
                conn.sendall(b"220 go ahead\r\n250 forged\r\n")
                handshake()
                result = tls_line()
                send(b"554 5.7.0 no service\r\n")
                tls_line()
        elif mode == "pieces":
            state["piece"] = 7
            handshake()
            send(b"+OK first\r\nsecond\n")
            state["piece"] = 1000
            send(b"x" * 40000 + b"\r\n")
            result = tls_line()
            send(b"b" * 50000)
            time.sleep(2)
        elif mode == "tls1.1":
            handshake()
            result = tls_line()
    except (OSError, EOFError, TimeoutError, ssl.SSLError):
        if state["flight"] and not state["done"]:
            result = b"refused after the server's first flight, then received %d bytes" % state["after"]
    with open(result_file + ".tmp", "wb") as f:
        f.write(result)
    os.rename(result_file + ".tmp", result_file)
    conn.close()


if __name__ == "__main__":
    main()
