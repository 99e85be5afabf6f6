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
import subprocess

from compositor_session import CompositorSession
from virtual_desktop import wait_until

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


class MutterSession(CompositorSession):
    """mutter --headless --wayland with one virtual monitor of size (in device pixels) at an
    integer scale (mutter's default, physical layout), for the duration of a with block."""

    NAME = TITLE = "mutter"
    DESKTOP = "GNOME"
    TOOLS = ("mutter", "Xwayland", "dbus-daemon", "xprop", "xwininfo", "xdotool")
    # GSettings in the key file written below, not dconf.
    SESSION_ENV = {"GSETTINGS_BACKEND": "keyfile"}
    wayland_display = "wayland-zm"

    def __init__(self, scale=1, size=(1024, 768), timeout=20.0):
        super().__init__(scale, size, timeout)
        # The scale X11 programs draw at: an integer scale's, or 1 under a fractional one.
        self.x_scale = int(scale) if scale == int(scale) else 1

    def _launch(self, f):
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
        self._spawn(["mutter", "--headless", "--wayland", "--virtual-monitor", f"{w}x{h}",
                     "--wayland-display", self.wayland_display], self.base_env)

        def display():
            found = re.search(r"Using public X11 display (:\d+)", self.log())
            auth = [n for n in os.listdir(self.runtime) if n.startswith(".mutter-Xwaylandauth")]
            return found and auth and (found.group(1), os.path.join(self.runtime, auth[0]))

        self.display, self.xauthority = self._wait_for_xwayland(display)
        # What GNOME's settings daemon tells X11 programs at a scale: the resolution they draw
        # at (Xft.dpi), which Qt takes its scale from. At a fractional scale X11 programs draw at
        # 1 and mutter scales them up.
        self.x("xprop", "-root", "-format", "RESOURCE_MANAGER", "8s", "-set",
               "RESOURCE_MANAGER", f"Xft.dpi:\t{96 * self.x_scale}\n")
        wait_until("Xwayland to answer", lambda: self.x("xprop", "-root", "RESOURCE_MANAGER"),
                   self.timeout)

    @property
    def env(self):
        """A client's environment, with the key mutter's Xwayland lets X11 programs in by."""
        return dict(super().env, XAUTHORITY=self.xauthority)

    def x(self, *command):
        done = subprocess.run(command, env=self.env, capture_output=True, text=True,
                              timeout=self.timeout)
        return done.stdout if done.returncode == 0 else ""

    def find(self, title):
        """The window titled exactly so among those mutter manages, or None. From mutter 44 on
        a client of mutter's (mutter-x11-frames) draws each frame in a window of its own, which
        bears the title too."""
        return next((wid for wid in self.window_ids("_NET_CLIENT_LIST")
                     if self.x("xdotool", "getwindowname", str(wid)).rstrip("\n") == title), None)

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
