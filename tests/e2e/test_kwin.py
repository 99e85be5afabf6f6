#!/usr/bin/env python3
"""Zelvatorim under KDE Plasma's compositor: kwin_wayland, headless, started by the test.

Usage: python3 tests/e2e/test_kwin.py PATH/TO/Zelvatorim [unittest options]

Each case starts its own KWin (kwin_wayland --virtual --xwayland) at one scale, on a private
session bus with its own HOME, XDG folders and XDG_RUNTIME_DIR (tools/kwin_session.py), and runs
the program as a Plasma session would start it: WAYLAND_DISPLAY and DISPLAY both set, no
QT_QPA_PLATFORM. Every window fact comes from KWin itself, through its scripting interface:
caption, the desktop entry it matched, frame and placement, maximise and resize, the box's
parent, modality and stacking. At scale 1, and natively on Wayland, the run is a long one with a
close request during it, and KWin must not take the window for hung. KWin's own screen shots are
kept where SCREENSHOT_DIR says.

A machine that cannot run KWin (not installed, or refused) skips with exit code 77, or fails
when CI is set.
"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)

import compositor_test  # noqa: E402
from compositor_test import (  # noqa: E402
    APP_ID, CAPTION, CLIENT, LINKS, TITLE, HeldFirstLink, ProgramTest, answer, program,
    through_a_long_run)
from accessibility import AccessibilitySession, focused  # noqa: E402
from kwin_session import KWinSession  # noqa: E402
from virtual_desktop import LoopbackProxy, wait_until  # noqa: E402

# A click on a window, as KWin handles one: the window is activated and raised. The box's
# owner must not come out above the box.
CLICK = """
for (var j = 0; j < all.length; ++j) {
  if (all[j].caption != %s) continue;
  if ("activeWindow" in workspace) workspace.activeWindow = all[j];
  else workspace.activeClient = all[j];
  workspace.slotWindowRaise();
}
"""
CLOSE = """
for (var j = 0; j < all.length; ++j)
  if (all[j].caption == %s) all[j].closeWindow();
"""
# How long KWin waits for the answer to a ping before it takes the window for hung, in seconds
# (measured). An X11 window (KWin's KillPingTimeout, 5000 ms) gets "(Not Responding)" in its
# caption at half of it and KWin's offer to terminate the program at its end (KWin 5.27 and 6).
# A Wayland one gets the mark after 1 s and, when it was asked to close, is terminated after 2 s
# under KWin 5.27; under KWin 6 it gets the mark after 2.5 s.
PING_TIME_OUT_X11 = 5
PING_TIME_OUT_WAYLAND = 3


def of(facts, caption):
    return next((w for w in facts["windows"] if w["caption"] == caption), None)


class KWinTest(ProgramTest):
    def assert_centred(self, kwin, facts, window, what):
        """Frame included, in the middle of the screen within one device pixel."""
        f = window["frame"]
        off_x = (f["x"] + f["w"] / 2 - facts["width"] / 2) * kwin.scale
        off_y = (f["y"] + f["h"] / 2 - facts["height"] / 2) * kwin.scale
        self.assertLessEqual(max(abs(off_x), abs(off_y)), 1,
                             f"{what} off centre by ({off_x}, {off_y}) device pixels: frame {f} "
                             f"on {facts['width']}x{facts['height']} at scale {kwin.scale}")

    def x_client_size(self, kwin, caption):
        """The window's client area in Xwayland's pixels, as the X server has it."""
        out = subprocess.run(["xwininfo", "-name", caption], env=kwin.env, capture_output=True,
                             text=True, check=True).stdout
        values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        return int(values["Width"]), int(values["Height"])

    def assert_icon(self, icon, what):
        """KWin's icon of a window, as its script engine spells it: not null, and 64 x 64 among
        its sizes where it lists them (KWin 5's Qt does)."""
        self.assertNotIn("null", icon.lower(), what)
        if "QSize(" in icon:
            self.assertIn("QSize(64, 64)", icon, what)

    def on_xwayland(self, kwin, caption):
        """Whether Xwayland holds the window: KWin 5 and 6 name X11 windows differently."""
        return subprocess.run(["xwininfo", "-name", caption], env=kwin.env,
                              capture_output=True).returncode == 0

    def key(self, kwin, name):
        subprocess.run(["xdotool", "key", name], env=kwin.env, check=True)

    def keep(self, kwin, name):
        folder = os.environ.get("SCREENSHOT_DIR")
        if folder:
            os.makedirs(folder, exist_ok=True)
            try:
                path = kwin.screenshot(os.path.join(folder, f"{name}.png"))
                print(f"kept {path}", file=sys.stderr)
            except AssertionError as e:
                print(f"no screen shot kept: {e}", file=sys.stderr)

    def run_at(self, scale, held=None):
        kwin = KWinSession(scale=scale).__enter__()
        label = f"kwin-scale{scale}"
        try:
            with AccessibilitySession(kwin.display, session_env=kwin.env) as a11y, \
                    LoopbackProxy(held or answer) as proxy, \
                    program(dict(kwin.env, http_proxy=proxy.url)) as prog:
                self.check_run(kwin, prog, proxy, label, a11y, held)
        finally:
            kwin.__exit__(None, None, None)

    def took_for_hung(self, kwin):
        """KWin's signs of a window it takes for hung: "(Not Responding)" in a caption, and its
        offer to terminate the program, a window of its own."""
        captions = [w["caption"] for w in kwin.script()["windows"]]
        return [c for c in captions if "Not Responding" in c or c not in (CAPTION, TITLE)]

    def check_run(self, kwin, prog, proxy, label, a11y, held):
        """A run through Enter; with held, a long one, its window asked to close during it."""
        # The desktop entry is named on X11 once a window is shown, and KWin follows the change:
        # it is waited for, as the window's activation is.
        facts = kwin.wait("the main window, active and matched with its desktop entry",
                          lambda f: (of(f, CAPTION) or {}).get("active")
                          and of(f, CAPTION)["desktopFileName"] == APP_ID)
        main = of(facts, CAPTION)
        print(f"{label}: main window {main}", file=sys.stderr)
        self.assertTrue(self.on_xwayland(kwin, CAPTION),
                        "on a Wayland desktop the program runs through Xwayland")
        self.assert_icon(main["icon"], "the window's icon")
        self.assertFalse(main["maximizable"], "the main window can be maximised")
        self.assertFalse(main["resizeable"], "the main window can be resized")
        self.assertTrue(main["minimizable"], "the main window cannot be minimised")
        self.assertTrue(main["closeable"], "the main window has no close button")
        self.assertEqual(CLIENT, self.x_client_size(kwin, CAPTION), "client area, in X pixels")
        # Placed once KWin has framed it: the frame comes a moment after the window shows.
        facts = kwin.wait("the main window to be centred",
                          lambda f: self.is_centred(kwin, f, CAPTION))
        self.assert_centred(kwin, facts, of(facts, CAPTION), "the main window")
        self.assertEqual([], proxy.snapshot(), "probes before any key was pressed")
        self.keep(kwin, f"{label}-window")

        # Enter on the main window: the button has the focus.
        self.key(kwin, "Return")
        if held:
            through_a_long_run(held, prog, lambda: kwin.script(CLOSE % repr(CAPTION)),
                               lambda: self.took_for_hung(kwin), PING_TIME_OUT_X11 + 1)
        facts = kwin.wait("the message box, matched with its desktop entry",
                          lambda f: (of(f, TITLE) or {}).get("desktopFileName") == APP_ID,
                          timeout=60)
        box = of(facts, TITLE)
        print(f"{label}: message box {box}", file=sys.stderr)
        self.assertEqual(len(LINKS), len(proxy.snapshot()), "requests before the box appeared")
        self.assertEqual(main["id"], box["parent"], "the box's transient parent")
        self.assertTrue(box["modal"], "the box is modal")
        self.assertFalse(box["maximizable"], "the box can be maximised")
        facts = kwin.wait("the box to be centred", lambda f: self.is_centred(kwin, f, TITLE))
        self.keep(kwin, f"{label}-box")
        self.assert_read_aloud(a11y, prog)

        # A click on the main window: the box stays above it.
        facts = kwin.script(CLICK % repr(CAPTION))
        facts = kwin.script()
        main, box = of(facts, CAPTION), of(facts, TITLE)
        self.assertIsNotNone(box, "the box after a click on the main window")
        self.assertGreater(box["stacking"], main["stacking"],
                           f"the box below the main window after a click on it: {facts}")

        kwin.script(CLICK % repr(TITLE))
        self.key(kwin, "Return")
        kwin.wait("the box to close", lambda f: not of(f, TITLE))
        if not held:  # else closed as asked during the run
            kwin.script(CLOSE % repr(CAPTION))
        self.assert_done(prog, proxy)

    def is_centred(self, kwin, facts, caption):
        window = of(facts, caption)
        if not window:
            return False
        try:
            self.assert_centred(kwin, facts, window, caption)
            return True
        except AssertionError:
            return False

    def test_natively_on_wayland_when_asked(self):
        """QT_QPA_PLATFORM=wayland, the user's own choice, is kept: the window is then a Wayland
        one, whose app id names the desktop entry; fixed size, no maximise, and KWin centres it.
        A long run, started through AT-SPI, its window asked to close 5 s into it: KWin must
        neither mark the window nor terminate the program, and the window closes once the box
        is closed."""
        held = HeldFirstLink()
        with KWinSession(scale=1) as kwin, LoopbackProxy(held) as proxy, \
                AccessibilitySession(kwin.display, session_env=kwin.env) as a11y:
            # The package's desktop entry and icon, as installed, in the session's own data.
            data = kwin.env["XDG_DATA_HOME"]
            os.makedirs(os.path.join(data, "applications"))
            shutil.copy(os.path.join(ROOT, "packaging", f"{APP_ID}.desktop"),
                        os.path.join(data, "applications"))
            icons = os.path.join(data, "icons", "hicolor", "64x64", "apps")
            os.makedirs(icons)
            shutil.copy(os.path.join(ROOT, "src", "MAINICON.png"),
                        os.path.join(icons, f"{APP_ID}.png"))
            env = dict(kwin.env, **a11y.env, http_proxy=proxy.url, QT_QPA_PLATFORM="wayland")
            with program(env) as prog:
                facts = kwin.wait("the main window", lambda f: of(f, CAPTION))
                main = of(facts, CAPTION)
                print(f"kwin-wayland: main window {main}", file=sys.stderr)
                self.assertFalse(self.on_xwayland(kwin, CAPTION),
                                 "QT_QPA_PLATFORM=wayland is not honoured")
                self.assertEqual(APP_ID, main["desktopFileName"], "the Wayland app id")
                self.assert_icon(main["icon"], "the icon of the desktop entry")
                self.assertFalse(main["maximizable"], "the main window can be maximised")
                self.assertFalse(main["resizeable"], "the main window can be resized")
                facts = kwin.wait("the main window to be centred",
                                  lambda f: self.is_centred(kwin, f, CAPTION))
                self.keep(kwin, "kwin-wayland-window")

                wait_until("the window, its button with the focus, on the accessibility bus",
                           lambda: focused(a11y.tree(prog.pid), CAPTION, "Validar Links"), 20)
                self.assertTrue(a11y.press(prog.pid, "push button", "Validar Links"), "press")
                through_a_long_run(held, prog, lambda: kwin.script(CLOSE % repr(CAPTION)),
                                   lambda: self.took_for_hung(kwin), PING_TIME_OUT_WAYLAND + 1)
                kwin.wait("the message box", lambda f: of(f, TITLE))
                self.keep(kwin, "kwin-wayland-box")
                self.assert_read_aloud(a11y, prog)
                self.assertTrue(a11y.press(prog.pid, "push button", "OK"), "pressing OK")
                self.assert_done(prog, proxy)

    def test_scale_1(self):
        """A long run, the window asked to close 5 s into it, as its close button asks: KWin
        must neither mark it nor offer to terminate the program, and the window closes once
        the box is closed."""
        self.run_at(1, HeldFirstLink())

    def test_scale_1_5(self):
        self.run_at(1.5)

    def test_scale_2(self):
        self.run_at(2)


if __name__ == "__main__":
    compositor_test.main("kwin", KWinSession)
