"""What the compositor tests (test_kwin.py, test_mutter.py) run and check the same way: the
program's windows and links, the program started in a session's environment and never left
behind, its exit and requests, and the command line that names the binary and skips a machine
without the compositor.
"""

import contextlib
import os
import subprocess
import sys
import unittest

from compositor_session import Unavailable
from isolation import refuse

HERE = os.path.dirname(os.path.abspath(__file__))
CAPTION = "Telvaro Zelvatorim de Links - v.23.10vo0(VE)"
TITLE = "Zelvatorim"
APP_ID = "example.telvaro.zelvatorim"
CLIENT = (481, 237)
with open(os.path.join(HERE, "..", "..", "src", "links.txt"), encoding="utf-8") as _f:
    LINKS = [u if u.count("/") > 2 else u + "/" for u in _f.read().split()]
BLOCKED = LINKS[10]
BINARY = None  # set by main


def answer(url):
    """The loopback proxy's answer: every link reachable but one, which the server refuses."""
    return 404 if url == BLOCKED else 200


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
