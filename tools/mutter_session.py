"""A headless GNOME compositor (mutter --headless --wayland) of a test's own, with its Xwayland.

Mutter runs on a private session bus, with HOME, the XDG folders and XDG_RUNTIME_DIR in a
temporary folder and GSettings in memory: nothing of the machine's own session or settings is read
or written. Its one virtual monitor takes its scale from a monitors.xml of the session's own. The
program's windows go through Xwayland, where mutter is the window manager: the facts about them
are what mutter itself publishes there (frame extents, allowed actions, window state, stacking,
the active window), read with xprop and xwininfo.

What else a test asks of mutter goes through its own D-Bus interfaces, in a process of Debian's
python3 (its GObject bindings) that runs this file: keys pressed or a click made on the remote
desktop (mutter's own shortcuts, such as Alt+F4, act on the keys), the monitor's scale changed
through the display configuration, and, with screen_cast, screen shots of what mutter composes,
through a screen cast that PipeWire carries. With MUTTER_DEBUG set, mutter logs each liveness
ping it sends a window and whether it was answered in time.

As a script (what those run): mutter_session.py keys KEYSYM... | click X Y | scale SCALE |
shot PATH | window PATH.
"""

import os
import re
import shutil
import subprocess
import sys

from compositor_session import CompositorSession, Unavailable
from private_session import stop_group
from virtual_desktop import wait_until

HELPER_PYTHON = "/usr/bin/python3"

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
    # GSettings in the key file written below, not dconf; each ping in mutter's log, which
    # mutter 43 files under the topic "ping" and mutter 48 under "display".
    SESSION_ENV = {"GSETTINGS_BACKEND": "keyfile", "MUTTER_DEBUG": "ping,display"}
    wayland_display = "wayland-zm"

    def __init__(self, scale=1, size=(1024, 768), timeout=20.0, fractional=False,
                 screen_cast=False):
        """fractional: mutter's fractional scales on whatever the scale, so that one can be set
        later; screen_cast: PipeWire and its session manager on the session's bus, for
        screenshot()."""
        super().__init__(scale, size, timeout)
        # The scale X11 programs draw at: an integer scale's, or 1 under a fractional one.
        self.x_scale = int(scale) if scale == int(scale) else 1
        self.fractional = fractional or scale != int(scale)
        self.screen_cast = screen_cast
        self._media = []

    def _launch(self, f):
        w, h = self.size
        with open(os.path.join(f, "config", "monitors.xml"), "w", encoding="utf-8") as xml:
            xml.write(MONITORS.format(scale=self.scale, width=w, height=h))
        # GSettings in a key file of the session's own: fractional scales are an experimental
        # feature of mutter's, which GNOME's settings turn on.
        settings = os.path.join(f, "config", "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w", encoding="utf-8") as keyfile:
            if self.fractional:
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
        if self.screen_cast:
            self._start_media()

    def _start_media(self):
        """PipeWire, and WirePlumber, which links a screen cast's stream to its reader."""
        for tool in ("pipewire", "wireplumber", "gst-launch-1.0"):
            if not shutil.which(tool):
                raise Unavailable(f"{tool} is not installed")
        socket = os.path.join(self.runtime, "pipewire-0")
        for command in (["pipewire"], ["wireplumber"]):
            self._media.append(subprocess.Popen(
                command, env=self.base_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True))
            wait_until("PipeWire's socket", lambda: os.path.exists(socket), self.timeout)

    def __exit__(self, *exc):
        for process in reversed(self._media):
            stop_group(process)
        self._media = []
        super().__exit__(*exc)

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

    def _helper(self, *args):
        done = subprocess.run([HELPER_PYTHON, os.path.abspath(__file__), *map(str, args)],
                              env=self.env, capture_output=True, text=True, timeout=self.timeout)
        if done.returncode != 0:
            raise AssertionError(f"mutter_session.py {' '.join(map(str, args))}: "
                                 f"{done.stderr.strip()[-800:]}")
        return done.stdout.strip()

    def press_keys(self, *keysyms):
        """Keys pressed together (X keysyms) on mutter's remote desktop, as if typed on its
        keyboard, then released: mutter's own shortcuts act on them (Alt+F4 closes the focused
        window)."""
        self._helper("keys", *keysyms)

    def click(self, at):
        """A click of the left mouse button at the monitor's pixel at, (x, y), on mutter's remote
        desktop, as if made with its mouse."""
        self._helper("click", *at)

    def set_scale(self, scale):
        """The monitor's scale changed, as GNOME's display settings change it, to the one mutter
        supports nearest scale; returns that one."""
        return float(self._helper("scale", scale))

    def screenshot(self, path):
        """What mutter shows on the monitor, windows of either kind with their frames, as a PNG
        at path (with screen_cast)."""
        self._helper("shot", path)
        return path

    def window_shot(self, path):
        """The focused window alone, with the frame its program draws, as mutter shows it, as a
        PNG at path (with screen_cast)."""
        self._helper("window", path)
        return path

    def unanswered_pings(self):
        """mutter's log of the pings a window did not answer in time: mutter then takes it for
        hung, and GNOME Shell offers to force it to quit."""
        return re.findall(r": Ping \d+ on window .* timed out", self.log())


def _helper(command, *args):
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def call(name, path, interface, method, parameters=None, reply=None):
        return bus.call_sync(name, path, interface, method, parameters,
                             GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE,
                             10000, None)

    if command == "keys":
        # A session of the remote desktop lives as long as this connection.
        name = "org.gnome.Mutter.RemoteDesktop"
        session = call(name, "/org/gnome/Mutter/RemoteDesktop", name, "CreateSession",
                       reply="(o)")[0]
        keys = [int(k, 0) for k in args]
        call(name, session, name + ".Session", "Start")
        for keysym, pressed in [(k, True) for k in keys] + [(k, False) for k in reversed(keys)]:
            call(name, session, name + ".Session", "NotifyKeyboardKeysym",
                 GLib.Variant("(ub)", (keysym, pressed)))
        call(name, session, name + ".Session", "Stop")
    elif command == "click":
        # The pointer goes to a point of a screen cast's stream, which a session of the remote
        # desktop makes alongside its own.
        name, cast = "org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.ScreenCast"
        session = call(name, "/org/gnome/Mutter/RemoteDesktop", name, "CreateSession",
                       reply="(o)")[0]
        session_id = call(name, session, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (name + ".Session", "SessionId")), "(v)")[0]
        casting = call(cast, "/org/gnome/Mutter/ScreenCast", cast, "CreateSession", GLib.Variant(
            "(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", session_id)},)), "(o)")[0]
        stream = call(cast, casting, cast + ".Session", "RecordMonitor",
                      GLib.Variant("(sa{sv})", ("", {})), "(o)")[0]
        call(name, session, name + ".Session", "Start")
        left_button = 0x110  # BTN_LEFT
        call(name, session, name + ".Session", "NotifyPointerMotionAbsolute",
             GLib.Variant("(sdd)", (stream, float(args[0]), float(args[1]))))
        for pressed in (True, False):
            call(name, session, name + ".Session", "NotifyPointerButton",
                 GLib.Variant("(ib)", (left_button, pressed)))
        call(name, session, name + ".Session", "Stop")
    elif command == "scale":
        name = "org.gnome.Mutter.DisplayConfig"
        path = "/org/gnome/Mutter/DisplayConfig"
        state = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"
        serial, monitors, _, _ = call(name, path, name, "GetCurrentState", reply=state)
        (connector, *_), modes, _ = monitors[0]
        mode = next(m for m in modes if m[6].get("is-current"))
        scale = min(mode[5], key=lambda s: abs(s - float(args[0])))
        call(name, path, name, "ApplyMonitorsConfig", GLib.Variant(
            "(uua(iiduba(ssa{sv}))a{sv})",
            (serial, 1, [(0, 0, scale, 0, True, [(connector, mode[0], {})])], {})))
        print(scale)
    elif command in ("shot", "window"):
        # One frame of the monitor, or of the focused window, through PipeWire, which the
        # stream's node carries.
        name = "org.gnome.Mutter.ScreenCast"
        session = call(name, "/org/gnome/Mutter/ScreenCast", name, "CreateSession",
                       GLib.Variant("(a{sv})", ({},)), "(o)")[0]
        if command == "shot":
            stream = call(name, session, name + ".Session", "RecordMonitor",
                          GLib.Variant("(sa{sv})", ("", {})), "(o)")[0]
        else:
            stream = call(name, session, name + ".Session", "RecordWindow",
                          GLib.Variant("(a{sv})", ({},)), "(o)")[0]
        loop, node = GLib.MainLoop(), []

        def added(_connection, _sender, _path, _interface, _signal, parameters):
            node.append(parameters[0])
            loop.quit()

        bus.signal_subscribe(name, name + ".Stream", "PipeWireStreamAdded", stream, None,
                             Gio.DBusSignalFlags.NONE, added)
        call(name, session, name + ".Session", "Start")
        GLib.timeout_add(10000, loop.quit)
        loop.run()
        if not node:
            sys.exit("mutter's screen cast gave no PipeWire stream")
        try:
            subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", f"path={node[0]}", "!",
                            "videoconvert", "!", "pngenc", "snapshot=true", "!", "filesink",
                            f"location={args[0]}"], check=True, timeout=15)
        finally:
            call(name, session, name + ".Session", "Stop")
        if command == "window":
            # The window's frame comes in the corner of a larger one, the rest transparent.
            subprocess.run(["convert", args[0], "-trim", "+repage", args[0]], check=True)


if __name__ == "__main__":
    _helper(*sys.argv[1:])
