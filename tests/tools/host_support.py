"""What the Python tests of the host-language entries share: the engine
loaded through examples/python/pelko_host.py, the real servers' settings,
folders of their own, and an environment for helper programs that leaves
the sanitizer runtime out (only the interpreter that loads the engine is
checked)."""
import email.utils
import os
import shutil
import sys
import subprocess
import tempfile
import time

SOURCE_DIR = os.environ.get("PELKO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "examples", "python"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "tools"))

import pelko_host  # noqa: E402

LIB = pelko_host.load()
BINARY_DIR = os.environ.get("PELKO_BINARY_DIR", os.getcwd())


def peer(name):
    """A value of the real servers' env file (tests/peers/README.md)."""
    with open(os.environ["PELKO_PEERS_ENV"]) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key == name:
                return value
    raise KeyError(name)


def temp_folder(tag):
    """A new empty folder under the build tree, removed at exit."""
    base = os.path.join(BINARY_DIR, "host-tests")
    os.makedirs(base, exist_ok=True)
    path = tempfile.mkdtemp(prefix=tag + "-", dir=base)
    import atexit
    atexit.register(shutil.rmtree, path, True)
    return path


def plain_env(**extra):
    """The environment for programs other than the checked interpreter."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    env.update(extra)
    return env


def add_pop3_user(tag):
    """A POP3 user of its own on the running Dovecot: (name, password)."""
    user, password = "p3-%s-%d" % (tag, os.getpid()), "pw-%s" % tag
    with open(os.path.join(peer("PEERS_DIR"), "dovecot", "users"), "a") as f:
        f.write("%s:{PLAIN}%s::::::\n" % (user, password))
    # The server reads its password file at most once a second.
    written = int(time.time())
    while int(time.time()) <= written:
        time.sleep(0.05)
    return user, password


def pop3_put(user, paths):
    """Offers these message files, in order, in the user's POP3 mailbox."""
    script = os.path.join(SOURCE_DIR, "tests", "peers", "pop3-put.sh")
    subprocess.run([script, peer("PEERS_DIR"), user] + list(paths), check=True, env=plain_env())


class local_zone:
    """TZ for this process and the engine loaded in it (which reads TZ anew
    at every conversion), restored afterwards."""

    def __init__(self, zone):
        self.zone = zone

    def __enter__(self):
        self.saved = os.environ.get("TZ")
        os.environ["TZ"] = self.zone
        time.tzset()

    def __exit__(self, *exc):
        if self.saved is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = self.saved
        time.tzset()


def local_date_field(value):
    """A Date field's value as local time in the engine's form, reckoned by
    Python: the moment from email.utils, then time.localtime."""
    moment = email.utils.mktime_tz(email.utils.parsedate_tz(value))
    return time.strftime("Date: %Y/%m/%d %H:%M:%S", time.localtime(moment))
