"""The servers and accounts of the examples, from the environment (the same
names as `make run`): PELKO_SMTP_SERVER, PELKO_SMTP_USER, PELKO_SMTP_PASSWORD,
PELKO_POP3_SERVER, PELKO_POP3_USER, PELKO_POP3_PASSWORD, PELKO_TO, PELKO_FROM.
PELKO_LIB names the engine (default: libpelko.so on the loader's path)."""
import atexit
import os
import shutil
import sys
import tempfile


def get(name, default=None):
    value = os.environ.get(name, default)
    if value is None:
        sys.exit("set %s (see examples/python/README.md)" % name)
    return value


SMTP_SERVER = get("PELKO_SMTP_SERVER")
SMTP_USER = get("PELKO_SMTP_USER", "")
SMTP_PASSWORD = get("PELKO_SMTP_PASSWORD", "")
POP3_SERVER = get("PELKO_POP3_SERVER")
POP3_USER = get("PELKO_POP3_USER")
POP3_PASSWORD = get("PELKO_POP3_PASSWORD")
TO = get("PELKO_TO")
FROM = get("PELKO_FROM")

# The sender field: the From line, then (for SMTP AUTH) a tab and user:password.
SENDER = FROM + ("\t%s:%s" % (SMTP_USER, SMTP_PASSWORD) if SMTP_USER else "")


def work_folders(tag):
    """A new folder for the saved mail and one for the decoded files,
    removed when the program ends."""
    work = tempfile.mkdtemp(prefix="pelko-%s-example-" % tag)
    atexit.register(shutil.rmtree, work, True)
    inbox, decoded = os.path.join(work, "inbox"), os.path.join(work, "decoded")
    os.mkdir(inbox)
    os.mkdir(decoded)
    return inbox, decoded
