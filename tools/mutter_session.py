"""A headless GNOME compositor (mutter --headless --wayland) of a test's own, with its Xwayland.

Mutter runs on a private session bus, with HOME, the XDG folders and XDG_RUNTIME_DIR in a
temporary folder and GSettings in memory: nothing of the machine's own session or settings is read
or written. Its one virtual monitor takes its scale from a monitors.xml of the session's own. The
program's windows go through Xwayland, where mutter is the window manager: the facts about them
are what mutter itself publishes there (frame extents, allowed actions, window state, stacking,
the active window), read with xprop and xwininfo.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile

from kwin_session import BUS_CONFIG, Unavailable, sanitizer_settings
from virtual_desktop import Timeout, wait_until

MONITORS = """<monitors version="2">
  <configuration>
    <logicalmonitor>
      <x>0</x><y>0</y><scale>{scale}</scale><primary>yes</primary>
      <monitor>
        <monitorspec>
          <connector>Meta-0</connector><vendor>MetaVendor</vendor>
          <product>MetaVirtualMonitor</product><serial>0x00</serial>
        </monitorspec>
        <mode><width>{width}</width><height>{height}</height><rate>60.000</rate></mode>
      </monitor>
    </logicalmonitor>
  </configuration>
</monitors>
"""


class MutterSession:
    """mutter --headless --wayland with one virtual monitor of size (in device pixels) at an
    integer scale (mutter's default, physical layout), for the duration of a with block."""

    def __init__(self, scale=1, size=(1024, 768), timeout=20.0):
        self.scale = scale
        # The scale X11 programs draw at: an integer scale's, or 1 under a fractional one.
        self.x_scale = int(scale) if scale == int(scale) else 1
        self.size = size
        self.timeout = timeout
        self._folder = None
        self._bus = self._mutter = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        for tool in ("mutter", "Xwayland", "dbus-daemon", "xprop", "xwininfo", "xdotool"):
            if not shutil.which(tool):
                raise Unavailable(f"{tool} is not installed")
        if not os.path.isdir("/tmp/.X11-unix"):
            try:
                os.mkdir("/tmp/.X11-unix")
                os.chmod("/tmp/.X11-unix", 0o1777)
            except OSError as e:
                raise Unavailable(f"no /tmp/.X11-unix for Xwayland's socket: {e}") from None
        self._folder = f = tempfile.mkdtemp(prefix="zelvatorim-mutter-")
        for name in ("home", "run", "config", "data", "cache", "state"):
            os.mkdir(os.path.join(f, name), 0o700)
        self.runtime = os.path.join(f, "run")
        socket = os.path.join(self.runtime, "bus")
        with open(os.path.join(f, "bus.conf"), "w", encoding="utf-8") as conf:
            conf.write(BUS_CONFIG.format(socket=socket))
        w, h = self.size
        with open(os.path.join(f, "config", "monitors.xml"), "w", encoding="utf-8") as xml:
            xml.write(MONITORS.format(scale=self.scale, width=w, height=h))
        # GSettings in a key file of the session's own: fractional scales are an experimental
        # feature of mutter's, which GNOME's settings turn on.
        settings = os.path.join(f, "config", "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w", encoding="utf-8") as keyfile:
            if self.scale != int(self.scale):
                keyfile.write("[org/gnome/mutter]\n"
                              "experimental-features=['scale-monitor-framebuffer']\n")
        # HOME and the XDG folders before the bus starts; GSettings in the key file, not dconf.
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
            "GSETTINGS_BACKEND": "keyfile",
        }
        self._bus = subprocess.Popen(
            ["dbus-daemon", "--nofork", f"--config-file={os.path.join(f, 'bus.conf')}"],
            env=self.base_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until("the session bus", lambda: os.path.exists(socket), self.timeout)
        self.log_path = os.path.join(f, "mutter.log")
        with open(self.log_path, "wb") as log:
            self._mutter = subprocess.Popen(
                ["mutter", "--headless", "--wayland", "--virtual-monitor", f"{w}x{h}",
                 "--wayland-display", "wayland-zm"],
                env=self.base_env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)

        def display():
            if self._mutter.poll() is not None:
                raise Unavailable(f"mutter exited with {self._mutter.returncode}: "
                                  f"{self.log()[-600:]}")
            found = re.search(r"Using public X11 display (:\d+)", self.log())
            auth = [n for n in os.listdir(self.runtime) if n.startswith(".mutter-Xwaylandauth")]
            return found and auth and (found.group(1), os.path.join(self.runtime, auth[0]))

        try:
            self.display, self.xauthority = wait_until("mutter and its Xwayland", display,
                                                       self.timeout)
        except Timeout:
            raise Unavailable(f"mutter did not start Xwayland: {self.log()[-600:]}") from None
        self.wayland_display = "wayland-zm"
        # What GNOME's settings daemon tells X11 programs at a scale: the resolution they draw
        # at (Xft.dpi), which Qt takes its scale from. At a fractional scale X11 programs draw at
        # 1 and mutter scales them up.
        self.x("xprop", "-root", "-format", "RESOURCE_MANAGER", "8s", "-set",
               "RESOURCE_MANAGER", f"Xft.dpi:\t{96 * self.x_scale}\n")
        wait_until("Xwayland to answer", lambda: self.x("xprop", "-root", "RESOURCE_MANAGER"),
                   self.timeout)

    def __exit__(self, *exc):
        for proc in (self._mutter, self._bus):
            if proc is not None and proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait(5)
        self._mutter = self._bus = None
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
                    DISPLAY=self.display, XAUTHORITY=self.xauthority,
                    XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="GNOME")

    def x(self, *command):
        done = subprocess.run(command, env=self.env, capture_output=True, text=True,
                              timeout=self.timeout)
        return done.stdout if done.returncode == 0 else ""

    def find(self, title):
        """The X window titled exactly so, or None."""
        found = self.x("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$")
        return int(found.split()[0]) if found.split() else None

    def window_ids(self, prop):
        """A root property holding windows, as mutter keeps it (stacking, active window)."""
        return [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", self.x("xprop", "-root", prop))]

    def atoms(self, wid, prop):
        out = self.x("xprop", "-id", str(wid), prop)
        return set(re.findall(r"_NET_\w+", out.split("=", 1)[1])) if "=" in out else set()

    def cardinals(self, wid, prop):
        out = self.x("xprop", "-id", str(wid), prop)
        return [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])] if "=" in out else []

    def transient_for(self, wid):
        found = re.search(r"0x[0-9a-f]+", self.x("xprop", "-id", str(wid), "WM_TRANSIENT_FOR"))
        return int(found.group(0), 16) if found else None

    def client_rect(self, wid):
        out = self.x("xwininfo", "-id", str(wid))
        values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                              "Width", "Height"))

    def frame_rect(self, wid):
        """The frame mutter drew around the window, from the extents it announces."""
        x, y, w, h = self.client_rect(wid)
        extents = self.cardinals(wid, "_NET_FRAME_EXTENTS") or [0, 0, 0, 0]
        left, right, top, bottom = extents
        return x - left, y - top, w + left + right, h + top + bottom

    def desktop_size(self):
        """Xwayland's screen, the desktop X11 programs see, in X pixels."""
        out = self.x("xwininfo", "-root")
        values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        return int(values["Width"]), int(values["Height"])

    def activate(self, wid):
        """Asks mutter to activate the window, as a click on it does: _NET_ACTIVE_WINDOW."""
        self.x("xdotool", "windowactivate", str(wid))

    def key(self, name):
        self.x("xdotool", "key", name)
