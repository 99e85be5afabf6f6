"""A headless Wayland compositor of a test's own, with its Xwayland: what KWin's and mutter's
sessions share.

The compositor runs in a private session (private_session.py: HOME, the XDG folders,
XDG_RUNTIME_DIR and a session bus of its own): nothing of the machine's own session or settings
is read or written. The compositor leads a process group of its own, which the end of the
session stops whole. kwin_session.py and mutter_session.py start their compositor and ask it
about windows.
"""

import os
import shutil
import subprocess

from private_session import PrivateSession, Session, Unavailable, stop_group
from virtual_desktop import Timeout, wait_until


def sanitizer_settings():
    """ASAN_OPTIONS and its kin as the test was given them (the sanitizer build's suppressions)."""
    return {k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}


class CompositorSession(Session):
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
        self._session = self._compositor = None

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
        self._session = PrivateSession(self.NAME, self.SESSION_ENV, self.timeout).__enter__()
        self.folder, self.runtime = self._session.folder, self._session.runtime
        self.base_env = self._session.env
        self.log_path = os.path.join(self.folder, f"{self.NAME}.log")
        self._launch(self.folder)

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
        stop_group(self._compositor)
        self._compositor = None
        if self._session:
            self._session.__exit__(None, None, None)
            self._session = None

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
