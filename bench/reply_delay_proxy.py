#!/usr/bin/env python3
"""A loopback TCP proxy that adds a fixed delay to every reply of the server,
as a distant server would, and counts the round trips of each connection.

    reply_delay_proxy.py UPSTREAM_PORT DELAY_MS COUNTS_FILE [--no-pipelining]

Listens on 127.0.0.1 (prints the port on the first line), forwards what the
client sends at once, and what the server sends DELAY_MS later, in order.
A round trip is counted each time the client sends after the server last
spoke (the greeting's wait counts as one): the client waited for a reply.
A QUIT sent without waiting for its reply is counted too.
Each closed connection appends "ROUND_TRIPS" to COUNTS_FILE.  With
--no-pipelining the EHLO reply's PIPELINING line is renamed, so that the
client sees a server without it.
"""
import socket
import sys
import threading
import time

UPSTREAM, DELAY, COUNTS = int(sys.argv[1]), int(sys.argv[2]) / 1000.0, sys.argv[3]
HIDE = "--no-pipelining" in sys.argv[4:]
lock = threading.Lock()


def serve(client):
    server = socket.create_connection(("127.0.0.1", UPSTREAM))
    state = {"trips": 1, "server_spoke": False}
    done = threading.Event()

    def up():
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                with lock:
                    if state["server_spoke"]:
                        state["trips"] += 1
                        state["server_spoke"] = False
                server.sendall(data)
        except OSError:
            pass
        try:
            server.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def down():
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    break
                if HIDE:
                    data = data.replace(b"250-PIPELINING\r\n", b"250-XPIPELINING\r\n")
                time.sleep(DELAY)  # the reply's way back
                with lock:
                    state["server_spoke"] = True
                client.sendall(data)
        except OSError:
            pass
        done.set()

    threading.Thread(target=up, daemon=True).start()
    down()
    done.wait(5)
    with open(COUNTS, "a") as f:
        f.write("%d\n" % state["trips"])
    client.close()
    server.close()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
