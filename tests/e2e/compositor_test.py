"""What the compositor tests (test_kwin.py, test_mutter.py) run and check the same way: the
program's windows, links and texts (test_desktop.py's too), the program started in a session's
environment and never left behind, its exit and requests, what a screen reader reads of a run,
a long run that the desktop must not take for a hung program (test_desktop.py's too), and the
command line that names the binary and skips a machine without the compositor.
"""

import contextlib
import os
import subprocess
import sys
import threading
import time
import unittest
from urllib.parse import urlsplit

from accessibility import focused, one, windows
from compositor_session import Unavailable
from isolation import refuse
from virtual_desktop import wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
CAPTION = "Telvaro Zelvatorim de Links - v.23.10vo0(VE)"
TITLE = "Zelvatorim"
APP_ID = "example.telvaro.zelvatorim"
CLIENT = (481, 237)
with open(os.path.join(HERE, "..", "..", "src", "links.txt"), encoding="utf-8") as _f:
    ENTRIES = _f.read().split()  # as the program lists them


def as_requested(url):
    """The URL as a server sees it: a bare host gets its "/"."""
    return url if urlsplit(url).path else url + "/"


LINKS = [as_requested(url) for url in ENTRIES]
BLOCKED = LINKS[10]
BLOCKED_TEXT = ("Entre em contato com o Técnico de Informática e solicite a liberação dos links "
                "bloqueados!")
BINARY = None  # set by main


def answer(url):
    """The loopback proxy's answer: every link reachable but one, which the server refuses."""
    return 404 if url == BLOCKED else 200


# When a user who has waited long enough asks the desktop to close the window, in seconds from
# the run's first probe.
CLOSE_AT = 5


class HeldFirstLink:
    """The loopback proxy's answers, the first request held until released: a run lasts as long
    as a test needs, as on a network where a link's answer takes its time."""

    def __init__(self, answers=answer, most=90):
        self.answers = answers
        self.most = most
        self.started = threading.Event()
        self.released = threading.Event()
        self.at = None  # when the first request came

    def __call__(self, url):
        if not self.started.is_set():
            self.at = time.monotonic()
            self.started.set()
            self.released.wait(self.most)
        return self.answers(url)


def through_a_long_run(held, prog, close, hung, patience):
    """The run held at its first link while a user waits CLOSE_AT seconds, then asks the desktop
    to close the window (close()), and the desktop waits for the program's answer to its ping
    for patience seconds (its time-out, and a second more). Throughout, the program must live and
    hung() must find no sign that the desktop takes it for hung; then the run goes on."""
    wait_until("the run's first probe", held.started.is_set, 20)
    closed = None
    deadline = held.at + CLOSE_AT
    try:
        while True:
            if prog.poll() is not None:
                raise AssertionError(f"the program ended during the run, with {prog.returncode}")
            sign = hung()
            if sign:
                raise AssertionError(f"taken for a hung program "
                                     f"{'after' if closed else 'before'} the close request: "
                                     f"{sign}")
            if time.monotonic() >= deadline:
                if closed:
                    break
                close()
                closed = True
                deadline = time.monotonic() + patience
            time.sleep(0.2)
    finally:
        held.released.set()


@contextlib.contextmanager
def program(env):
    """The program started in env, its stderr kept for the exit check; killed if a check fails
    while it runs, so that it never outlives the compositor."""
    prog = subprocess.Popen([BINARY], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        yield prog
    finally:
        if prog.poll() is None:
            prog.kill()
        prog.wait()
        prog.stderr.close()


class ProgramTest(unittest.TestCase):
    def assert_done(self, prog, proxy):
        """Once its window is closed: the program exits cleanly, having asked for every link in
        order, with its own User-Agent."""
        code = prog.wait(20)
        self.assertEqual(0, code, f"exit code; stderr: {prog.stderr.read().decode()[-500:]}")
        self.assertEqual([("GET", url, TITLE) for url in LINKS], proxy.snapshot(),
                         "(method, URL, User-Agent) of each request, in order")


    def assert_read_aloud(self, a11y, prog):
        """While the box is up, what a screen reader reads of the program: the box's text, with
        its OK focused, the status line and the blocked link alone in the list."""
        shown = wait_until("the box, its OK with the focus, on the accessibility bus",
                           lambda: focused(a11y.tree(prog.pid), TITLE, "OK"), 20)
        self.assertEqual(BLOCKED_TEXT, one(shown, "label")["name"], "the box's text")
        main = windows(a11y.tree(prog.pid))[CAPTION]
        self.assertEqual("Links bloqueados:", one(main, "label")["name"], "the status line")
        self.assertEqual([ENTRIES[LINKS.index(BLOCKED)]], one(main, "text")["text"].split(),
                         "the list")


def main(test, session):
    """Runs the test module's cases on the binary its command line names; a machine where
    session cannot start skips (or fails under CI) as test, saying why."""
    global BINARY
    args = sys.argv[1:]
    if not args or not os.access(args[0], os.X_OK):
        sys.exit(f"usage: {sys.argv[0]} PATH/TO/Zelvatorim [unittest options]")
    BINARY = os.path.abspath(args.pop(0))
    try:
        with session():
            pass
    except Unavailable as e:
        refuse(test, str(e))
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)
