#!/usr/bin/env python3
"""Zelvatorim under GNOME's compositor: mutter --headless --wayland, started by the test.

Usage: python3 tests/e2e/test_mutter.py PATH/TO/Zelvatorim [unittest options]

Each case starts its own mutter with one virtual monitor at scale 1, 1.5, 1.75 or 2 (a
monitors.xml of the session's own; the fractional ones with mutter's experimental feature on), on
a private session bus with its own HOME, XDG folders and XDG_RUNTIME_DIR
(tools/mutter_session.py), and runs the program as a GNOME session starts it: WAYLAND_DISPLAY and
DISPLAY both set, no QT_QPA_PLATFORM. The program then runs through Xwayland, where mutter is the
window manager, and the window facts are mutter's own there: the frame it draws, the actions it
allows, the window's state, the stacking order and the active window.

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
    CAPTION, CLIENT, LINKS, TITLE, ProgramTest, answer, program)
from accessibility import AccessibilitySession  # noqa: E402
from mutter_session import MutterSession  # noqa: E402
from virtual_desktop import LoopbackProxy, icon_sizes, wait_until  # noqa: E402

# The monitor, in device pixels, at each scale: 1024 x 768 logical pixels at 1 and 2; at 1.75 the
# logical screen, 1462.86 pixels wide, is one Xwayland rounds (1463) where the monitor it
# reports is narrower.
SIZES = {1: (1024, 768), 1.5: (1920, 1080), 1.75: (2560, 1440), 2: (2048, 1536)}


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

    def run_at(self, scale):
        with MutterSession(scale=scale, size=SIZES[scale]) as gnome, \
                AccessibilitySession(gnome.display, session_env=gnome.env) as a11y, \
                LoopbackProxy(answer) as proxy, \
                program(dict(gnome.env, http_proxy=proxy.url)) as prog:
            self.check_run(gnome, prog, proxy, scale, a11y)

    def check_run(self, gnome, prog, proxy, scale, a11y):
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
        gnome.x("wmctrl", "-i", "-c", hex(main))  # mutter closes it, as its close button does
        self.assert_done(prog, proxy)

    def test_scale_1(self):
        self.run_at(1)

    def test_scale_1_5(self):
        self.run_at(1.5)

    def test_scale_1_75(self):
        self.run_at(1.75)

    def test_scale_2(self):
        self.run_at(2)


if __name__ == "__main__":
    compositor_test.main("mutter", MutterSession)
