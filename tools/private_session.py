"""A desktop session's private parts, for the duration of a with block: HOME, the XDG folders
and XDG_RUNTIME_DIR in a temporary folder, and a session bus of its own there. Nothing of the
machine's own session or settings is read or written. The compositor and accessibility sessions
start what they test on it.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

# The session bus is configured as every test's own bus is (tests/e2e/isolation.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from isolation import session_bus_config  # noqa: E402
from virtual_desktop import wait_until  # noqa: E402


class Unavailable(Exception):
    """This machine cannot run the session; the message says why."""


class Session:
    """A with block's session: _start() brings it up; whatever it started before failing is
    stopped again by __exit__, which must bear a partial start."""

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self


def stop_group(proc, grace=5):
    """Ends the process group proc leads (started with start_new_session), asking first."""
    if proc is None or proc.poll() is not None:
        return
    os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(grace)


class PrivateSession(Session):
    """env: the session's environment, with extra_env, all set before the bus starts, so that
    nothing the session starts writes the machine's own settings. folder: the temporary folder,
    for the session's own files."""

    def __init__(self, name, extra_env=None, timeout=20.0):
        self.name = name
        self.extra_env = extra_env or {}
        self.timeout = timeout
        self.folder = None
        self._bus = None

    def _start(self):
        self.folder = f = tempfile.mkdtemp(prefix=f"zelvatorim-{self.name}-")
        for name in ("home", "run", "config", "data", "cache", "state"):
            os.mkdir(os.path.join(f, name), 0o700)
        self.runtime = os.path.join(f, "run")
        socket = os.path.join(self.runtime, "bus")
        with open(os.path.join(f, "bus.conf"), "w", encoding="utf-8") as conf:
            conf.write(session_bus_config(socket))
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": os.path.join(f, "home"),
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(f, "config"),
            "XDG_DATA_HOME": os.path.join(f, "data"),
            "XDG_CACHE_HOME": os.path.join(f, "cache"),
            "XDG_STATE_HOME": os.path.join(f, "state"),
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={socket}",
            **self.extra_env,
        }
        self._bus = subprocess.Popen(
            ["dbus-daemon", "--nofork", f"--config-file={os.path.join(f, 'bus.conf')}"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until("the session bus", lambda: os.path.exists(socket), self.timeout)

    def __exit__(self, *exc):
        stop_group(self._bus)
        self._bus = None
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None
