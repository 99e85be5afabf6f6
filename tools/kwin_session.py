"""A headless KWin Wayland session of a test's own, with its Xwayland, asked for window facts.

KWin (kwin_wayland --virtual --xwayland) runs on a private session bus, with HOME, the XDG folders
and XDG_RUNTIME_DIR in a temporary folder: nothing of the machine's own session or settings is
read or written. Window facts come from KWin itself, through its scripting interface on that bus
(a script's print() lands in KWin's log, which this reads back).
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile

from virtual_desktop import Timeout, wait_until

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# Every fact a test asks about a window, as KWin 5.27 and 6 name them.
FACTS_SCRIPT = """
function rect(r) { return {x: r.x, y: r.y, w: r.width, h: r.height}; }
var all = workspace.%(list)s;
var out = [];
for (var i = 0; i < all.length; ++i) {
  var c = all[i];
  if (!c.normalWindow && !c.dialog) continue;
  out.push({caption: c.caption, id: String(c.internalId), pid: c.pid, frame: rect(c.frameGeometry),
            desktopFileName: c.desktopFileName, maximizable: c.maximizable,
            minimizable: c.minimizable, closeable: c.closeable, resizeable: c.resizeable,
            modal: c.modal, parent: c.transientFor ? String(c.transientFor.internalId) : null,
            active: c.active, stacking: c.stackingOrder, icon: String(c.icon)});
}
%(action)s
print("%(token)s " + JSON.stringify({width: workspace.virtualScreenSize.width,
                                      height: workspace.virtualScreenSize.height,
                                      windows: out}));
"""


class Unavailable(Exception):
    """This machine cannot run the session; the message says why."""


def sanitizer_settings():
    """ASAN_OPTIONS and its kin as the test was given them (the sanitizer build's suppressions)."""
    return {k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}


def kwin_binary(folder):
    """A plain copy of kwin_wayland: the installed one carries a file capability
    (cap_sys_resource) that some sandboxes refuse to execute."""
    installed = shutil.which("kwin_wayland")
    if not installed:
        raise Unavailable("kwin_wayland is not installed (Debian package kwin-wayland)")
    copy = os.path.join(folder, "kwin_wayland")
    shutil.copyfile(installed, copy)
    os.chmod(copy, 0o755)
    return copy


class KWinSession:
    """kwin_wayland --virtual with Xwayland, at a scale, for the duration of a with block."""

    def __init__(self, scale=1, size=(1024, 768), timeout=20.0):
        self.scale = scale
        self.size = size
        self.timeout = timeout
        self._folder = None
        self._bus = self._kwin = None
        self._scripts = 0

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        for tool in ("Xwayland", "dbus-daemon", "gdbus", "xwininfo"):
            if not shutil.which(tool):
                raise Unavailable(f"{tool} is not installed")
        # Xwayland makes its socket there, and KWin refuses to start without the folder.
        if not os.path.isdir("/tmp/.X11-unix"):
            try:
                os.mkdir("/tmp/.X11-unix")
                os.chmod("/tmp/.X11-unix", 0o1777)
            except OSError as e:
                raise Unavailable(f"no /tmp/.X11-unix for Xwayland's socket: {e}") from None
        self._folder = tempfile.mkdtemp(prefix="zelvatorim-kwin-")
        f = self._folder
        for name in ("home", "run", "config", "data", "cache", "state"):
            os.mkdir(os.path.join(f, name), 0o700)
        self.runtime = os.path.join(f, "run")
        socket = os.path.join(self.runtime, "bus")
        with open(os.path.join(f, "bus.conf"), "w", encoding="utf-8") as conf:
            conf.write(BUS_CONFIG.format(socket=socket))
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
        }
        self._bus = subprocess.Popen(
            ["dbus-daemon", "--nofork", f"--config-file={os.path.join(f, 'bus.conf')}"],
            env=self.base_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until("the session bus", lambda: os.path.exists(socket), self.timeout)
        binary = self._binary = kwin_binary(f)
        # KWin starts this once Xwayland is up, with DISPLAY set to it.
        report = os.path.join(f, "report-display")
        with open(report, "w", encoding="utf-8") as script:
            script.write(f"#!/bin/sh\nprintenv DISPLAY > {f}/display.new && "
                         f"mv {f}/display.new {f}/display\n")
        os.chmod(report, 0o755)
        self.log_path = os.path.join(f, "kwin.log")
        w, h = self.size
        env = dict(self.base_env, QT_LOGGING_RULES="kwin_scripting=true",
                   KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1", XDG_SESSION_TYPE="wayland")
        with open(self.log_path, "wb") as log:
            self._kwin = subprocess.Popen(
                [binary, "--virtual", "--xwayland", "--no-lockscreen", "--socket", "wayland-zt",
                 "--width", str(w), "--height", str(h), "--scale", str(self.scale), report],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)

        def up():
            if self._kwin.poll() is not None:
                raise Unavailable(f"kwin_wayland exited with {self._kwin.returncode}: "
                                  f"{self.log()[-600:]}")
            return os.path.exists(os.path.join(f, "display"))

        try:
            wait_until("KWin and its Xwayland", up, self.timeout)
        except Timeout:
            raise Unavailable(f"KWin did not start Xwayland: {self.log()[-600:]}") from None
        with open(os.path.join(f, "display"), encoding="utf-8") as d:
            self.display = d.read().strip()
        self.wayland_display = "wayland-zt"

    def __exit__(self, *exc):
        # KWin's process group holds Xwayland and what KWin started; ours alone.
        for proc in (self._kwin, self._bus):
            if proc is not None and proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait(5)
        self._kwin = self._bus = None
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
                    DISPLAY=self.display, XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="KDE")

    def gdbus(self, *args):
        done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", *args],
                              env=self.base_env, capture_output=True, text=True,
                              timeout=self.timeout)
        if done.returncode:
            raise AssertionError(f"gdbus {' '.join(args)}: {done.stderr.strip()}")
        return done.stdout.strip()

    def script(self, action=""):
        """Runs a KWin script (action first, on the list of windows `out` and `all`), and
        returns the facts it prints: screen size and every normal window and dialog."""
        self._scripts += 1
        name = f"zelvatorim{self._scripts}"
        token = f"ZELVATORIM-FACTS-{self._scripts}"
        path = os.path.join(self._folder, f"{name}.js")
        # KWin 6 calls the list windowList and the active one activeWindow.
        listing = "clientList()" if self.major_version() < 6 else "windowList()"
        with open(path, "w", encoding="utf-8") as f:
            f.write(FACTS_SCRIPT % {"list": listing, "action": action, "token": token})
        number = self.gdbus("--object-path", "/Scripting", "--method",
                            "org.kde.kwin.Scripting.loadScript", path, name)
        number = "".join(ch for ch in number if ch.isdigit())
        paths = (f"/Scripting/Script{number}", f"/{number}")  # KWin 6, KWin 5

        def ran():
            for p in paths:
                try:
                    self.gdbus("--object-path", p, "--method", "org.kde.kwin.Script.run")
                    return True
                except AssertionError:
                    continue
            return False

        wait_until("KWin to run the script", ran, self.timeout)

        def printed():
            for line in self.log().splitlines():
                if token + " " in line:
                    return json.loads(line.split(token + " ", 1)[1])
            return None

        facts = wait_until("the script's facts in KWin's log", printed, self.timeout)
        self.gdbus("--object-path", "/Scripting", "--method",
                   "org.kde.kwin.Scripting.unloadScript", name)
        return facts

    def major_version(self):
        if not hasattr(self, "_major"):
            out = subprocess.run([self._binary, "--version"], capture_output=True, text=True,
                                 env=self.base_env).stdout
            digits = out.split()[-1].split(".")[0] if out.split() else "5"
            self._major = int(digits) if digits.isdigit() else 5
        return self._major

    def screenshot(self, path):
        """The whole screen as KWin composes it, frames included, as a PNG at path."""
        # KWin 5's interface; KWin 6 has only ScreenShot2, which hands the pixels over a pipe.
        out = self.gdbus("--object-path", "/Screenshot", "--method",
                         "org.kde.kwin.Screenshot.screenshotFullscreen", "false")
        made = out.strip("()',\" ")
        if not made or not os.path.exists(made):
            raise AssertionError(f"KWin made no screenshot: {out}")
        shutil.move(made, path)
        return path

    def wait(self, what, predicate, timeout=None):
        """Polls KWin's facts until predicate(facts) holds; returns those facts."""
        last = {}

        def holds():
            last["facts"] = self.script()
            return last["facts"] if predicate(last["facts"]) else None

        try:
            return wait_until(what, holds, timeout or self.timeout, interval=0.2)
        except Timeout as e:
            raise Timeout(f"{e}; KWin's last facts: {last.get('facts')}") from None
