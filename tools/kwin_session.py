"""A headless KWin Wayland session of a test's own, with its Xwayland, asked for window facts.

KWin (kwin_wayland --virtual --xwayland) runs on a private session bus, with HOME, the XDG folders
and XDG_RUNTIME_DIR in a temporary folder: nothing of the machine's own session or settings is
read or written. Window facts come from KWin itself, through its scripting interface on that bus
(a script's print() lands in KWin's log, which this reads back).
"""

import json
import os
import shutil
import subprocess

from compositor_session import CompositorSession, Unavailable
from virtual_desktop import Timeout, wait_until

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


class KWinSession(CompositorSession):
    """kwin_wayland --virtual with Xwayland, at a scale, for the duration of a with block."""

    NAME, TITLE, DESKTOP = "kwin", "KWin", "KDE"
    TOOLS = ("Xwayland", "dbus-daemon", "gdbus", "xwininfo")
    wayland_display = "wayland-zt"

    def __init__(self, scale=1, size=(1024, 768), timeout=20.0):
        super().__init__(scale, size, timeout)
        self._scripts = 0

    def _launch(self, f):
        binary = self._binary = kwin_binary(f)
        # KWin starts this once Xwayland is up, with DISPLAY set to it.
        report = os.path.join(f, "report-display")
        with open(report, "w", encoding="utf-8") as script:
            script.write(f"#!/bin/sh\nprintenv DISPLAY > {f}/display.new && "
                         f"mv {f}/display.new {f}/display\n")
        os.chmod(report, 0o755)
        w, h = self.size
        env = dict(self.base_env, QT_LOGGING_RULES="kwin_scripting=true",
                   KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1", XDG_SESSION_TYPE="wayland")
        self._spawn([binary, "--virtual", "--xwayland", "--no-lockscreen", "--socket",
                     self.wayland_display, "--width", str(w), "--height", str(h), "--scale",
                     str(self.scale), report], env)
        self._wait_for_xwayland(lambda: os.path.exists(os.path.join(f, "display")))
        with open(os.path.join(f, "display"), encoding="utf-8") as d:
            self.display = d.read().strip()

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
        path = os.path.join(self.folder, f"{name}.js")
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
