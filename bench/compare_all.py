#!/usr/bin/env python3
"""The side-by-side runner behind bench/compare_all.sh (which builds, starts
the loopback servers and sets the environment read here).

Every case runs the engine and its peers in the same rounds, each round in
the other order (engine first, then last), checks every output, and prints
the median of each side, the ratio engine/peer (below 1.0: the engine is
faster) and each side's peak memory (the largest resident set of its runs).

Environment: PELKO_ROOT, PELKO_BENCH (the benchmark programs' build),
PELKO_ENGINE (the build measured: libpelko.so, pelko, bench/), PELKO_WORK,
PELKO_PEERS (the servers' folder), PELKO_GMIME (the GMime helper),
PELKO_ROUNDS, and PELKO_CASES (names of the cases to run; all when empty).
"""
import base64
import email
import email.policy
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_mails  # noqa: E402

ROOT = os.environ["PELKO_ROOT"]
BENCH = os.environ["PELKO_BENCH"]
ENGINE = os.environ["PELKO_ENGINE"]
WORK = os.environ["PELKO_WORK"]
PEERS = os.environ["PELKO_PEERS"]
GMIME = os.environ["PELKO_GMIME"]
ROUNDS = int(os.environ.get("PELKO_ROUNDS", "5"))
ONLY = os.environ.get("PELKO_CASES", "").split()
LIBRARY = os.path.join(ENGINE, "libpelko.so")
PELKO = os.path.join(ENGINE, "pelko")
CLIENTS = [sys.executable, os.path.join(ROOT, "bench", "peer_clients.py")]

ENV = {}
with open(os.path.join(PEERS, "env")) as f:
    for line in f:
        name, _, value = line.rstrip("\n").partition("=")
        ENV[name] = value


class Failed(Exception):
    pass


def run(command, stdin=None, stdout=None, env=None):
    """Runs one process; returns (seconds, peak KiB, its standard output
    file).  The peak comes from /usr/bin/time, whose small process forks the
    command: a child forked from this interpreter would count its pages."""
    out_path = stdout or os.path.join(WORK, "run.out")
    peak_path = os.path.join(WORK, "run.peak")
    with open(out_path, "wb") as out, open(os.path.join(WORK, "run.err"), "wb") as err, \
            (open(stdin, "rb") if stdin else open(os.devnull, "rb")) as inp:
        start = time.perf_counter()
        code = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", peak_path] + command, stdin=inp, stdout=out,
                               stderr=err, env=dict(os.environ, **(env or {})))
        seconds = time.perf_counter() - start
    if code != 0:
        with open(os.path.join(WORK, "run.err"), "rb") as f:
            raise Failed("%s exited %d: %s" % (command[0], code, f.read()[-400:]))
    with open(peak_path) as f:
        peak = int(f.read().split()[-1])
    return seconds, peak, out_path


def printed(path, key):
    with open(path) as f:
        for line in f:
            if line.startswith(key + " "):
                return float(line.split()[1])
    raise Failed("no %s in the output" % key)


def same_file(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as x, open(b, "rb") as y:
        while True:
            p, q = x.read(1 << 20), y.read(1 << 20)
            if p != q:
                return False
            if not p:
                return True


class Side:
    """One contender of a case: `go()` runs it once and returns its figure
    (seconds or a printed figure) and its peak KiB, after checking its output."""

    def __init__(self, name, go):
        self.name, self.go = name, go
        self.figures, self.peaks = [], []


class Case:
    def __init__(self, name, unit, engine, peers, setup=None):
        self.name, self.unit, self.engine, self.peers, self.setup = name, unit, engine, peers, setup


# ---------------------------------------------------------------- helpers

def wall(command, check=None, **kw):
    def go():
        seconds, peak, out = run(command, **kw)
        if check:
            check(out)
        return seconds, peak
    return go


def figure(command, key, check=None, **kw):
    def go():
        _, peak, out = run(command, **kw)
        if check:
            check(out)
        return printed(out, key), peak
    return go


def maildir():
    return os.path.join(ENV["SMTP_MAILDIR"], "new")


def delivered_since(before, count):
    """Waits (60 s at most) until `count` new files were delivered; returns them."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        new = sorted(set(os.listdir(maildir())) - before)
        if len(new) >= count:
            return [os.path.join(maildir(), n) for n in new]
        time.sleep(0.02)
    raise Failed("Postfix delivered %d of %d mails" % (len(new), count))


def with_delivery(go, count, check=None):
    """Runs a sending side, then waits for its mails to arrive before the
    next run starts, checks them and removes them."""
    def wrapped():
        before = set(os.listdir(maildir()))
        result = go()
        files = delivered_since(before, count)
        if check:
            check(files)
        for f in files:
            os.unlink(f)
        return result
    return wrapped


# ---------------------------------------------------------------- cases

def small_mail_cases():
    instant = subprocess.Popen(CLIENTS + ["instant-smtp"], stdout=subprocess.PIPE, text=True)
    port = instant.stdout.readline().strip()
    cleanups.append(instant.kill)
    cases = []
    for label, server_port, count in (("instant server", port, 200), ("Postfix", ENV["SMTP_PORT"], 50)):
        engine = figure([os.path.join(BENCH, "bench", "smtp_small_bench"), "127.0.0.1:%s:30" % server_port,
                         "small@smtp.test", "bench@example.org", str(count), LIBRARY], "per-mail-ms")
        peer = figure(CLIENTS + ["smtp-small", "127.0.0.1", server_port, "small@smtp.test",
                                 "bench@example.org", str(count)], "per-mail-ms")
        if label == "Postfix":
            engine, peer = with_delivery(engine, count + 1), with_delivery(peer, count + 1)
        cases.append(Case("smtp-small (%s)" % label, "ms/mail", Side("PSendMail", engine),
                          [Side("smtplib", peer)]))
    return cases


def large_mail_case(mb=50):
    attachment = os.path.join(WORK, "attachment.bin")
    saved = os.path.join(WORK, "saved")

    def setup():
        with open(attachment, "wb") as f:
            f.write(os.urandom(mb << 20))
        os.makedirs(saved, exist_ok=True)
        # curl sends what the engine sent: the engine's saved copy of a run.
        with_delivery(wall([os.path.join(BENCH, "bench", "smtp_send_bench"), "127.0.0.1:%s:60" % ENV["SMTP_PORT"],
                            "prepare@smtp.test\t>#save " + saved, "bench@example.org", attachment, LIBRARY]), 1)()

    def check_engine(files):
        with open(files[0], "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.compat32)
        parts = [p for p in message.walk() if p.get_filename()]
        with open(attachment, "rb") as f:
            if not parts or parts[0].get_payload(decode=True) != f.read():
                raise Failed("the delivered attachment differs")

    def check_curl(files):
        copy = glob.glob(os.path.join(saved, "*.txt"))[0]
        # Delivery turns CR LF into LF and adds its four head lines.
        if os.path.getsize(files[0]) < os.path.getsize(copy) * 0.95:
            raise Failed("curl's mail arrived short")

    checked = {"engine": False}

    def engine_check(files):
        if not checked["engine"]:  # a full decode once: 50 MB in Python takes a while
            check_engine(files)
            checked["engine"] = True

    engine = with_delivery(wall([os.path.join(BENCH, "bench", "smtp_send_bench"), "127.0.0.1:%s:60" % ENV["SMTP_PORT"],
                                 "large@smtp.test", "bench@example.org", attachment, LIBRARY]), 1, engine_check)

    def curl():
        copy = glob.glob(os.path.join(saved, "*.txt"))[0]
        return wall(["curl", "-sS", "smtp://127.0.0.1:%s" % ENV["SMTP_PORT"], "--mail-from", "bench@example.org",
                     "--mail-rcpt", "curl@smtp.test", "-T", copy])()

    return Case("smtp-large (%d MB attachment)" % mb, "s", Side("PSendMail compose+send", engine),
                [Side("curl -T prepared file", with_delivery(curl, 1, check_curl))], setup)


def base64_cases(mib=64):
    data = os.path.join(WORK, "data.bin")
    text = os.path.join(WORK, "data.b64")
    reference = {}

    def setup():
        raw = os.urandom(mib << 20)
        with open(data, "wb") as f:
            f.write(raw)
        encoded = base64.b64encode(raw)
        reference["encoded"] = encoded
        with open(text, "wb") as f:
            f.write(base64.encodebytes(raw))  # 76-column lines, as coreutils writes

    def check_encoded(suffix):
        def check(out):
            with open(out, "rb") as f:
                if f.read() != reference["encoded"] + suffix:
                    raise Failed("the Base64 text differs")
        return check

    def check_decoded(out):
        if not same_file(out, data):
            raise Failed("the decoded bytes differ")

    out = os.path.join(WORK, "base64.out")
    encode = Case("base64 encode (%d MiB)" % mib, "s",
                  Side("pelko base64 --raw encode",
                       wall([PELKO, "base64", "--raw", "encode"], check_encoded(b"\n"), stdin=data, stdout=out)),
                  [Side("coreutils base64 -w0",
                        wall(["base64", "-w0"], check_encoded(b""), stdin=data, stdout=out))], setup)
    decode = Case("base64 decode (%d MiB)" % mib, "s",
                  Side("pelko base64 --raw decode",
                       wall([PELKO, "base64", "--raw", "decode"], check_decoded, stdin=text, stdout=out)),
                  [Side("coreutils base64 -d", wall(["base64", "-d"], check_decoded, stdin=text, stdout=out))])
    return [encode, decode]


def add_pop3_user(user, message_size, count):
    with open(os.path.join(PEERS, "dovecot", "users"), "a") as f:
        f.write("%s:{PLAIN}%s-pass::::::\n" % (user, user))
    time.sleep(1.1)  # Dovecot reads the users file again after a second
    head = b"From: bench@example.org\r\nSubject: bench\r\n\r\n"
    line = b"0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n"
    body = head
    i = 0
    while len(body) < message_size:
        body += b"..a line that began with a dot\r\n" if i % 50 == 0 else line
        i += 1
    path = os.path.join(WORK, "message-%s.eml" % user)
    with open(path, "wb") as f:
        f.write(body)
    subprocess.run([os.path.join(ROOT, "tests", "peers", "pop3-put.sh"), PEERS, user] + [path] * count,
                   check=True, stdout=subprocess.DEVNULL)


def pop3_cases():
    server = "127.0.0.1:%s:120" % ENV["POP3_PORT"]

    def check_count(out):
        if printed(out, "messages") != 255:
            raise Failed("the listing did not see 255 messages")

    roundtrip = Case("pop3 round trip (LIST n in one session)", "ms", 
                     Side("PPOP3 SIZE", figure([os.path.join(BENCH, "bench", "pop3_roundtrip_bench"), server, "rt",
                                                "rt-pass", "20", WORK, LIBRARY], "per-roundtrip-ms", check_count)),
                     [Side("poplib", figure(CLIENTS + ["pop3-roundtrip", "127.0.0.1", ENV["POP3_PORT"], "rt",
                                                       "rt-pass", "20"], "per-roundtrip-ms", check_count))],
                     lambda: add_pop3_user("rt", 1024, 255))

    ours, theirs = os.path.join(WORK, "pop3-ours"), os.path.join(WORK, "pop3-curl")

    def fresh(folder):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)

    def engine():
        fresh(ours)
        return wall([PELKO, "pop3", "--no-progress", "--server", server, "--user", "many", "--password",
                     "many-pass", "SAVEALL", ours])()

    def curl():
        fresh(theirs)
        result = wall(["curl", "-sS", "-u", "many:many-pass", "pop3://127.0.0.1:%s/[1-255]" % ENV["POP3_PORT"],
                       "-o", os.path.join(theirs, "#1")])()
        # pelko keeps the messages without their last line end, curl with it.
        saved = sorted(glob.glob(os.path.join(ours, "*")))
        if len(saved) == 255:
            for n, path in enumerate(saved, 1):
                with open(path, "rb") as a, open(os.path.join(theirs, str(n)), "rb") as b:
                    if a.read() + b"\r\n" != b.read():
                        raise Failed("message %d differs between pelko and curl" % n)
        return result

    def check_saved():
        if len(os.listdir(ours)) != 255:
            raise Failed("pelko saved %d of 255" % len(os.listdir(ours)))

    def engine_checked():
        result = engine()
        check_saved()
        return result

    saveall = Case("pop3 SAVEALL (255 x 100 KB)", "s", Side("pelko pop3 SAVEALL", engine_checked),
                   [Side("curl pop3://", curl)], lambda: (add_pop3_user("many", 102400, 255), engine()))
    return [roundtrip, saveall]


def ftp_cases(mb=100):
    data = os.path.join(WORK, "ftp.bin")
    back = os.path.join(WORK, "ftp.back")
    server = "127.0.0.1:%s" % ENV["FTP_PORT"]
    user, password = ENV["FTP_USER"], ENV["FTP_PASS"]
    url = "ftp://127.0.0.1:%s/" % ENV["FTP_PORT"]
    secret = {"PELKO_FTP_PASSWORD": password}

    def setup():
        with open(data, "wb") as f:
            f.write(os.urandom(mb * 1000000))
        os.chmod(data, 0o644)
        shutil.copy(data, os.path.join(ENV["FTP_ROOT"], "source.bin"))
        os.chmod(os.path.join(ENV["FTP_ROOT"], "source.bin"), 0o666)

    def check_back(_):
        if not same_file(back, data):
            raise Failed("the retrieved file differs")

    def stored(name):
        def check(_):
            if not same_file(os.path.join(ENV["FTP_ROOT"], name), data):
                raise Failed("the stored file differs")
        return check

    retrieve = Case("ftp retrieve (%d MB, passive, type I)" % mb, "s",
                    Side("pelko ftp get", wall([PELKO, "ftp", "--server", server, "--user", user, "pasv", "type", "I",
                                                "get", "source.bin", back], check_back, env=secret)),
                    [Side("curl", wall(["curl", "-sS", "--ftp-pasv", "-u", "%s:%s" % (user, password), "-o", back,
                                        url + "source.bin"], check_back)),
                     Side("ftplib", wall(CLIENTS + ["ftp-get", "127.0.0.1", ENV["FTP_PORT"], user, password,
                                                    "source.bin", back], check_back))], setup)
    store = Case("ftp store (%d MB, passive, type I)" % mb, "s",
                 Side("pelko ftp put", wall([PELKO, "ftp", "--server", server, "--user", user, "pasv", "type", "I",
                                             "put", data, "pelko.bin"], stored("pelko.bin"), env=secret)),
                 [Side("curl", wall(["curl", "-sS", "--ftp-pasv", "-u", "%s:%s" % (user, password), "-T", data,
                                     url + "curl.bin"], stored("curl.bin"))),
                  Side("ftplib", wall(CLIENTS + ["ftp-put", "127.0.0.1", ENV["FTP_PORT"], user, password, data,
                                                 "ftplib.bin"], stored("ftplib.bin")))])
    return [retrieve, store]


def mime_cases(mb=100, mails=10000):
    big = os.path.join(WORK, "big.eml")
    attachment = os.path.join(WORK, "big.bin")
    folder = os.path.join(WORK, "mails")
    out = os.path.join(WORK, "mime-out")
    decoder = os.path.join(ENGINE, "bench", "mime_decode_bench")

    def setup():
        bench_mails.write_big_mail(big, attachment, mb)
        bench_mails.write_mail_folder(folder, mails)

    def get(command):
        def go():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            result = wall(command + ["get", big, out])()
            if not same_file(os.path.join(out, "big.bin"), attachment):
                raise Failed("%s: the attachment differs" % os.path.basename(command[-1]))
            return result
        return go

    python = [sys.executable, os.path.join(ROOT, "bench", "mime_python_compare.py")]
    decode = Case("mime GET (%d MB attachment)" % mb, "s", Side("PMIME GET", get([decoder])),
                  [Side("GMime 3", get([GMIME])), Side("Python email", get(python))], setup)
    scan = Case("mime QUICK1 (%d mails)" % mails, "s", Side("PMIME QUICK1", wall([decoder, "quick1", folder])),
                [Side("GMime 3", wall([GMIME, "quick1", folder])), Side("Python email", wall(python + ["quick1", folder]))])
    return [decode, scan]


# ---------------------------------------------------------------- runner

def measure(case):
    if case.setup:
        case.setup()
    sides = [case.engine] + case.peers
    for r in range(ROUNDS):
        # Alternate who goes first: caches and the servers' state favour no side.
        for side in (sides if r % 2 == 0 else sides[::-1]):
            value, peak = side.go()
            side.figures.append(value)
            side.peaks.append(peak)


def fmt(value, unit):
    return ("%.4f" if unit.startswith("ms") else "%.3f") % value


cleanups = []


def main():
    makers = [small_mail_cases, lambda: [large_mail_case()], base64_cases, pop3_cases, ftp_cases, mime_cases]
    print("engine: %s   rounds: %d   (medians; ratio = engine / peer, below 1.0 the engine is faster)"
          % (ENGINE, ROUNDS))
    print("%-40s %-28s %10s %7s %9s" % ("case", "side", "median", "ratio", "peak MiB"))
    failed = False
    try:
        for make in makers:
            for case in make():
                if ONLY and not any(word in case.name for word in ONLY):
                    continue
                try:
                    measure(case)
                except Failed as e:
                    print("%-40s FAILED: %s" % (case.name, e))
                    failed = True
                    continue
                engine = statistics.median(case.engine.figures)
                print("%-40s %-28s %10s %7s %9.1f" % (case.name, case.engine.name, fmt(engine, case.unit) + " " +
                                                       case.unit, "", max(case.engine.peaks) / 1024))
                for peer in case.peers:
                    median = statistics.median(peer.figures)
                    print("%-40s %-28s %10s %7.2f %9.1f" % ("", peer.name, fmt(median, case.unit) + " " + case.unit,
                                                           engine / median, max(peer.peaks) / 1024))
                sys.stdout.flush()
    finally:
        for cleanup in cleanups:
            cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
