#!/usr/bin/env python3
"""Zelvatorim under GNOME's compositor: mutter --headless --wayland, started by the test.

Usage: python3 tests/e2e/test_mutter.py PATH/TO/Zelvatorim [unittest options]

Each case starts its own mutter with one virtual monitor at scale 1, 1.5, 1.75 or 2 (a
monitors.xml of the session's own; the fractional ones with mutter's experimental feature on), on
a private session bus with its own HOME, XDG folders and XDG_RUNTIME_DIR
(tools/mutter_session.py), and runs the program as a GNOME session starts it: WAYLAND_DISPLAY and
DISPLAY both set, no QT_QPA_PLATFORM. The program then runs through Xwayland, where mutter is the
window manager, and the window facts are mutter's own there: the frame it draws, the actions it
allows, the window's state, the stacking order and the active window. At scale 1 the run is a
long one, with a close request during it; mutter's log says whether it took the window for hung.
Once more the program runs natively on Wayland, as a user can ask, and its runs are read through
AT-SPI and mutter's screen shots.

A machine that cannot run mutter skips with exit code 77, or fails when CI is set.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)

import compositor_test  # noqa: E402
from compositor_test import (  # noqa: E402
    BLOCKED_TEXT, CAPTION, CLIENT, LINKS, TITLE, HeldFirstLink, ProgramTest, answer, program,
    through_a_long_run)
from accessibility import AccessibilitySession, focused, one, windows  # noqa: E402
from mutter_session import MutterSession  # noqa: E402
from pictures import Picture, ink_across, light_bounds, png_pixels  # noqa: E402
from virtual_desktop import LoopbackProxy, icon_sizes, wait_until  # noqa: E402

# The monitor, in device pixels, at each scale: 1024 x 768 logical pixels at 1 and 2; at 1.75 the
# logical screen, 1462.86 pixels wide, is one Xwayland rounds (1463) where the monitor it
# reports is narrower.
SIZES = {1: (1024, 768), 1.5: (1920, 1080), 1.75: (2560, 1440), 2: (2048, 1536)}
# How long mutter waits for the answer to a ping before it takes the window for hung and GNOME
# Shell offers to force it to quit: GNOME's check-alive-timeout, 5000 ms in mutter 43 and 48.
PING_TIME_OUT = 5
# Keys on mutter's remote desktop: Alt+F4, which closes the focused window.
ALT_F4 = (0xFFE9, 0xFFC1)
# Where Qt 6.4's own title bar draws its maximise button: from the frame's top right corner, in
# pixels at scale 1.
QT_MAXIMISE = (-40, 15)


class MutterTest(ProgramTest):
    def centred(self, gnome, wid):
        """Frame included, in the middle of the desktop within one device pixel: an X pixel is
        scale / x_scale of them."""
        x, y, w, h = gnome.frame_rect(wid)
        sw, sh = gnome.desktop_size()
        pixel = gnome.scale / gnome.x_scale
        return abs(2 * x + w - sw) * pixel <= 2 and abs(2 * y + h - sh) * pixel <= 2

    def assert_centred(self, gnome, wid, what):
        try:
            wait_until(f"the {what} to be centred", lambda: self.centred(gnome, wid), 5)
        except AssertionError:
            self.fail(f"{what} not centred: frame {gnome.frame_rect(wid)} on "
                      f"{gnome.desktop_size()} X pixels at scale {gnome.scale}")

    def run_at(self, scale, held=None):
        with MutterSession(scale=scale, size=SIZES[scale]) as gnome, \
                AccessibilitySession(gnome.display, session_env=gnome.env) as a11y, \
                LoopbackProxy(held or answer) as proxy, \
                program(dict(gnome.env, http_proxy=proxy.url)) as prog:
            self.check_run(gnome, prog, proxy, scale, a11y, held)

    def check_run(self, gnome, prog, proxy, scale, a11y, held):
        """A run through Enter; with held, a long one, its window asked to close during it."""
        main = wait_until("the main window", lambda: gnome.find(CAPTION))
        wait_until("mutter to frame it", lambda: gnome.cardinals(main, "_NET_FRAME_EXTENTS"))
        actions = gnome.atoms(main, "_NET_WM_ALLOWED_ACTIONS")
        print(f"mutter scale {scale}: main window {gnome.frame_rect(main)}, {sorted(actions)}",
              file=sys.stderr)
        self.assertNotIn("_NET_WM_ACTION_MAXIMIZE_HORZ", actions, "mutter lets it be maximised")
        self.assertNotIn("_NET_WM_ACTION_RESIZE", actions, "mutter lets it be resized")
        self.assertIn("_NET_WM_ACTION_MINIMIZE", actions, "mutter does not let it be minimised")
        self.assertIn("_NET_WM_ACTION_CLOSE", actions, "mutter does not let it be closed")
        self.assertIn((64, 64), icon_sizes(gnome.x("xprop", "-id", str(main), "_NET_WM_ICON")),
                      "the program's icon on the window, for GNOME's taskbar")
        self.assertEqual(tuple(v * gnome.x_scale for v in CLIENT), gnome.client_rect(main)[2:],
                         "client area, in X pixels")
        self.assert_centred(gnome, main, "main window")
        self.assertEqual([], proxy.snapshot(), "probes before any key was pressed")

        gnome.activate(main)
        wait_until("the main window to be active",
                   lambda: gnome.window_ids("_NET_ACTIVE_WINDOW") == [main])
        gnome.key("Return")
        if held:
            through_a_long_run(held, prog, lambda: gnome.press_keys(*ALT_F4),
                               gnome.unanswered_pings, PING_TIME_OUT + 1)
        box = wait_until("the message box", lambda: gnome.find(TITLE), 60)
        self.assertEqual(len(LINKS), len(proxy.snapshot()), "requests before the box appeared")
        self.assertEqual(main, gnome.transient_for(box), "the box's transient parent")
        wait_until("mutter to frame the box", lambda: gnome.cardinals(box, "_NET_FRAME_EXTENTS"))
        self.assertIn("_NET_WM_STATE_MODAL", gnome.atoms(box, "_NET_WM_STATE"), "box modal")
        self.assertNotIn("_NET_WM_ACTION_MAXIMIZE_HORZ",
                         gnome.atoms(box, "_NET_WM_ALLOWED_ACTIONS"), "the box maximisable")
        self.assert_centred(gnome, box, "message box")
        print(f"mutter scale {scale}: box {gnome.frame_rect(box)}", file=sys.stderr)
        self.assert_read_aloud(a11y, prog)

        # A click on the main window asks mutter to activate it; the box stays above it. The
        # request is a message to mutter, which answers nothing: give it a moment.
        gnome.activate(main)
        time.sleep(0.5)
        stacking = wait_until("mutter's stacking order",
                              lambda: gnome.window_ids("_NET_CLIENT_LIST_STACKING"))
        self.assertIn(box, stacking, "the box after a click on the main window")
        self.assertGreater(stacking.index(box), stacking.index(main),
                           "the box below the main window after a click on it")
        # Mutter knows the box as the window's modal child: it hands the focus on to the box.
        wait_until("mutter to keep the box active",
                   lambda: gnome.window_ids("_NET_ACTIVE_WINDOW") == [box], 5)

        gnome.activate(box)
        gnome.key("Return")
        wait_until("the box to close", lambda: not gnome.find(TITLE))
        if not held:  # else closed as asked during the run
            gnome.x("wmctrl", "-i", "-c", hex(main))  # mutter closes it, as its close button does
        self.assert_done(prog, proxy)

    def test_scale_1(self):
        """A long run, the window asked to close 5 s into it with Alt+F4, as mutter's
        shortcut: mutter must get the answer to its ping within its time-out, and the window
        closes once the box is closed."""
        self.run_at(1, HeldFirstLink())

    def test_scale_1_5(self):
        self.run_at(1.5)

    def test_scale_1_75(self):
        self.run_at(1.75)

    def test_scale_2(self):
        self.run_at(2)

    def test_natively_on_wayland_when_asked(self):
        """QT_QPA_PLATFORM=wayland, the user's own choice: Qt draws the title bars. A click on its
        maximise button leaves the window as it was; a run during which the monitor's scale
        changes to 175 % shows its box with its text; then a long run whose window is asked to
        close 5 s into it: mutter must get the answer to its ping within its time-out, and the
        window closes once the box is closed."""
        with MutterSession(size=SIZES[1.75], fractional=True, screen_cast=True) as gnome, \
                AccessibilitySession(gnome.display, session_env=gnome.env) as a11y, \
                LoopbackProxy() as proxy:
            folder = os.environ.get("SCREENSHOT_DIR") or gnome.folder
            os.makedirs(folder, exist_ok=True)
            env = dict(gnome.env, **a11y.env, http_proxy=proxy.url, QT_QPA_PLATFORM="wayland")
            with program(env) as prog:
                wait_until("the window, its button with the focus, on the accessibility bus",
                           lambda: focused(a11y.tree(prog.pid), CAPTION, "Validar Links"), 20)
                self.assert_not_maximised_by_a_click(gnome, folder)

                proxy.status_for = held = HeldFirstLink()
                self.assertTrue(a11y.press(prog.pid, "push button", "Validar Links"), "press")
                wait_until("the run's first probe", held.started.is_set, 20)
                gnome.set_scale(1.75)
                time.sleep(0.5)  # the change reaches the program while the run goes on
                held.released.set()
                shown = wait_until("the box, its OK with the focus, on the accessibility bus",
                                   lambda: focused(a11y.tree(prog.pid), TITLE, "OK"), 20)
                self.assertEqual(BLOCKED_TEXT, one(shown, "label")["name"], "the box's text")
                # Between its title bar and its button, whoever draws the title bar: in the
                # middle of the box (from 40 to 55 % of its height), where its text lies.
                box = gnome.window_shot(os.path.join(folder, "mutter-wayland-box.png"))
                self.assertGreater(ink_across(Picture(png_pixels(box)), 0.40, 0.55), 100,
                                   f"the box's text, as mutter shows the box: {box}")
                self.assertTrue(a11y.press(prog.pid, "push button", "OK"), "pressing OK")
                wait_until("the box to go", lambda: TITLE not in windows(a11y.tree(prog.pid)))

                proxy.status_for = held = HeldFirstLink()
                self.assertTrue(a11y.press(prog.pid, "push button", "Validar Links"), "press")
                through_a_long_run(held, prog, lambda: gnome.press_keys(*ALT_F4),
                                   gnome.unanswered_pings, PING_TIME_OUT + 1)
                wait_until("the box, its OK with the focus, on the accessibility bus",
                           lambda: focused(a11y.tree(prog.pid), TITLE, "OK"), 20)
                self.assertTrue(a11y.press(prog.pid, "push button", "OK"), "pressing OK")
                self.assertEqual(0, prog.wait(20), "exit code, the window closed as asked")
            self.assertEqual(LINKS * 2, [url for _, url, _ in proxy.snapshot()], "requests")

    def assert_not_maximised_by_a_click(self, gnome, folder):
        """The window alone on the desktop, clicked where Qt 6.4's title bar has its maximise
        button: it stays where it was, as large as it was."""
        shown = gnome.screenshot(os.path.join(folder, "mutter-wayland-window.png"))
        frame = light_bounds(png_pixels(shown))
        self.assertIsNotNone(frame, f"the window on {shown}")
        x, y, w, _ = frame
        gnome.click((x + w + QT_MAXIMISE[0], y + QT_MAXIMISE[1]))
        time.sleep(0.5)  # mutter, then the program, have their say
        clicked = gnome.screenshot(os.path.join(folder, "mutter-wayland-maximise.png"))
        self.assertEqual(frame, light_bounds(png_pixels(clicked)),
                         f"the window's frame before and after a click on its maximise button "
                         f"({shown}, {clicked})")


if __name__ == "__main__":
    compositor_test.main("mutter", MutterSession)
