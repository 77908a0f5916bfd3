"""What the Python tests of the host-language entries share: the engine
loaded through examples/python/pelko_host.py, the real servers' settings,
folders of their own, and an environment for helper programs that leaves
the sanitizer runtime out (only the interpreter that loads the engine is
checked)."""
import os
import shutil
import sys
import tempfile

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
