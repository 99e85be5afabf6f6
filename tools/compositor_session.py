"""A headless Wayland compositor of a test's own, with its Xwayland: what KWin's and mutter's
sessions share.

The compositor runs on a private session bus, with HOME, the XDG folders and XDG_RUNTIME_DIR in a
temporary folder: nothing of the machine's own session or settings is read or written. The bus
and the compositor each lead a process group of their own, which the end of the session stops
whole. kwin_session.py and mutter_session.py start their compositor and ask it about windows.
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
from virtual_desktop import Timeout, wait_until  # noqa: E402


class Unavailable(Exception):
    """This machine cannot run the session; the message says why."""


def sanitizer_settings():
    """ASAN_OPTIONS and its kin as the test was given them (the sanitizer build's suppressions)."""
    return {k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}


class CompositorSession:
    """A compositor's session for the duration of a with block. A subclass says which compositor
    (NAME for its files, TITLE for messages), the tools it needs, the session's own settings
    (SESSION_ENV) and the desktop a client is told it runs on; its _launch(folder) starts the
    compositor with _spawn once the folders and the bus are there, and waits for its Xwayland."""

    NAME = TITLE = DESKTOP = wayland_display = None
    TOOLS = ()
    SESSION_ENV = {}

    def __init__(self, scale=1, size=(1024, 768), timeout=20.0):
        self.scale = scale
        self.size = size
        self.timeout = timeout
        self._folder = None
        self._bus = self._compositor = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        for tool in self.TOOLS:
            if not shutil.which(tool):
                raise Unavailable(f"{tool} is not installed")
        # Xwayland makes its socket there, and KWin refuses to start without the folder.
        if not os.path.isdir("/tmp/.X11-unix"):
            try:
                os.mkdir("/tmp/.X11-unix")
                os.chmod("/tmp/.X11-unix", 0o1777)
            except OSError as e:
                raise Unavailable(f"no /tmp/.X11-unix for Xwayland's socket: {e}") from None
        self._folder = f = tempfile.mkdtemp(prefix=f"zelvatorim-{self.NAME}-")
        for name in ("home", "run", "config", "data", "cache", "state"):
            os.mkdir(os.path.join(f, name), 0o700)
        self.runtime = os.path.join(f, "run")
        socket = os.path.join(self.runtime, "bus")
        with open(os.path.join(f, "bus.conf"), "w", encoding="utf-8") as conf:
            conf.write(session_bus_config(socket))
        # HOME and the XDG folders are set before the bus starts, so nothing the session starts
        # writes the machine's own settings.
        self.base_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": os.path.join(f, "home"),
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(f, "config"),
            "XDG_DATA_HOME": os.path.join(f, "data"),
            "XDG_CACHE_HOME": os.path.join(f, "cache"),
            "XDG_STATE_HOME": os.path.join(f, "state"),
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={socket}",
            **self.SESSION_ENV,
        }
        self._bus = subprocess.Popen(
            ["dbus-daemon", "--nofork", f"--config-file={os.path.join(f, 'bus.conf')}"],
            env=self.base_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until("the session bus", lambda: os.path.exists(socket), self.timeout)
        self.log_path = os.path.join(f, f"{self.NAME}.log")
        self._launch(f)

    def _spawn(self, command, env):
        """The compositor, its output in the session's log."""
        with open(self.log_path, "wb") as log:
            self._compositor = subprocess.Popen(
                command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)

    def _wait_for_xwayland(self, predicate):
        """Polls predicate until the compositor's Xwayland is up, and returns what it found;
        a compositor that exits or never gets there makes the machine one that cannot."""
        name = os.path.basename(self._compositor.args[0])

        def up():
            if self._compositor.poll() is not None:
                raise Unavailable(f"{name} exited with {self._compositor.returncode}: "
                                  f"{self.log()[-600:]}")
            return predicate()

        try:
            return wait_until(f"{self.TITLE} and its Xwayland", up, self.timeout)
        except Timeout:
            raise Unavailable(f"{self.TITLE} did not start Xwayland: {self.log()[-600:]}") from None

    def __exit__(self, *exc):
        # The compositor's process group holds Xwayland and what the compositor started; ours
        # alone.
        for proc in (self._compositor, self._bus):
            if proc is not None and proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait(5)
        self._compositor = self._bus = None
        if self._folder:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    @property
    def env(self):
        """A client's environment in this session: Wayland, Xwayland and the session bus, and
        the sanitizers' settings of the test's own run."""
        return dict(self.base_env, **sanitizer_settings(), WAYLAND_DISPLAY=self.wayland_display,
                    DISPLAY=self.display, XDG_SESSION_TYPE="wayland",
                    XDG_CURRENT_DESKTOP=self.DESKTOP)
