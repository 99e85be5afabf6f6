#!/usr/bin/env python3
"""Zelvatorim on a desktop, driven as a user drives it: keys, windows and a proxy.

Usage: python3 tests/e2e/test_desktop.py PATH/TO/Zelvatorim [unittest options]
   or: ZELVATORIM=PATH/TO/Zelvatorim python3 tests/e2e/test_desktop.py

Runs the real binary on a private Xvfb + openbox display; its links go only to a loopback proxy
that answers every one itself (200, but 404 for entry 11). Needs Xvfb, openbox, xdotool, wmctrl,
xprop, xwininfo, ImageMagick's import, libXfixes and AT-SPI. At Qt's scales 1 and 2 it also
measures, on screenshots, the face the button leaves around its caption and the message box's
width and margins; with SCREENSHOT_DIR set, the pictures it measured are kept there.
"""

import os
import re
import shutil
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from accessibility import AccessibilitySession, focused, one, windows  # noqa: E402
# The program's caption, links and texts, as the compositor tests have them (and the Windows
# and proxy tests, from here).
from compositor_test import (  # noqa: E402
    BLOCKED, BLOCKED_TEXT, CAPTION, ENTRIES, LINKS, HeldFirstLink, as_requested,
    through_a_long_run)
from pictures import Picture, box_text_margins  # noqa: E402
from virtual_desktop import (  # noqa: E402
    LoopbackProxy, Program, Timeout, VirtualDesktop, icon_sizes, wait_until)

# In form coordinates: the status line, right of the button and above the list; the button.
STATUS_LINE = (98, 12, 200, 24)
BUTTON = (16, 9, 75, 25)
# The least face a caption leaves on either side of it in its button, in layout pixels.
FACE_AROUND_CAPTION = 4

# openbox pings a window it is asked to close every 3 s, and once 6 s have gone unanswered marks
# its title "[Not Responding]" and offers to end its process (openbox 3.6, measured).
OPENBOX_PING_TIME_OUT = 6

# Title fonts (in a font the Makefile installs) that give openbox's default theme title bars of
# 20 and 18 pixels.
TITLE_FONTS = (("DejaVu Sans", 8), ("DejaVu Sans", 7))
BINARY = None
START = time.monotonic()


def step(text):
    print(f"[{time.monotonic() - START:6.2f} s] {text}", file=sys.stderr, flush=True)


def centred(desk, wid):
    """Whether the window, frame included, sits in the middle of the screen."""
    x, y, w, h = desk.frame_rect(wid)
    return abs(2 * x + w - desk.size[0]) <= 2 and abs(2 * y + h - desk.size[1]) <= 2


def red_pixels(pixels):
    _, _, data = pixels
    return sum(1 for i in range(0, len(data), 3)
               if data[i] > 180 and data[i + 1] < 80 and data[i + 2] < 80)


def black_pixels(pixels):
    _, _, data = pixels
    return sum(1 for i in range(0, len(data), 3) if max(data[i:i + 3]) < 80)


def scaled(rect, scale):
    return tuple(v * scale for v in rect)


def caption_margins(picture):
    """Face on the left and right of the button's caption, in screen pixels.

    The face runs from the bevel inwards; inside it the dotted focus frame is told from the
    caption by its shape: rows it crosses, and columns it runs down nearly the face's full height.
    """
    p = picture

    def inside_bevel(line):
        """The first face pixel past the bevel, seen from the start of a line of pixels."""
        try:
            return line.index(True, line.index(False))
        except ValueError:
            raise AssertionError("no bevel found around the button's face") from None

    row = [p.at(p.is_face, x, p.height // 2) for x in range(p.width)]
    column = [p.at(p.is_face, p.width // 2, y) for y in range(p.height)]
    left, right = inside_bevel(row), p.width - 1 - inside_bevel(row[::-1])
    top, bottom = inside_bevel(column), p.height - 1 - inside_bevel(column[::-1])
    columns, rows = range(left, right + 1), range(top, bottom + 1)
    frame_rows = {y for y in rows
                  if sum(p.at(p.dark, x, y) for x in columns) >= 0.4 * len(columns)}
    rows = [y for y in rows if y not in frame_rows]
    frame_columns = set()
    for x in columns:
        dark = [y for y in rows if p.at(p.dark, x, y)]
        if dark and dark[-1] - dark[0] >= 0.75 * len(rows):
            frame_columns.add(x)
    ink = [x for x, _ in p.ink([x for x in columns if x not in frame_columns], rows)]
    if not ink:
        raise AssertionError("no caption found in the button")
    return min(ink) - left, right - max(ink), frame_columns, (min(ink), max(ink))


class DesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        step("starting Xvfb and openbox")
        cls.desk = VirtualDesktop().__enter__()
        step(f"virtual display {cls.desk.display} is up")

    @classmethod
    def tearDownClass(cls):
        cls.desk.__exit__(None, None, None)
        step("virtual display is down")

    def assert_centred(self, wid, what, desk=None):
        desk = desk or self.desk
        try:
            wait_until(f"the {what} to be centred", lambda: centred(desk, wid), 5)
        except Timeout:
            self.fail(f"{what} not centred: frame {desk.frame_rect(wid)} on {desk.size}")

    def assert_fixed_size(self, wid, what, minimise=False):
        """What openbox lets the user do to the window: neither maximise nor resize it, but
        close it (and minimise it, when asked). Its default theme draws the maximise button of
        such a window all the same, disabled but looking as an enabled one does."""
        allowed = set(re.findall(r"_NET_WM_ACTION_(\w+)", self.desk.x(
            "xprop", "-id", str(wid), "_NET_WM_ALLOWED_ACTIONS")))
        for action in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT", "RESIZE"):
            self.assertNotIn(action, allowed, f"what openbox allows for the {what}")
        for action in ("CLOSE",) + (("MINIMIZE",) if minimise else ()):
            self.assertIn(action, allowed, f"what openbox allows for the {what}")

    def keep(self, rect, name):
        """Saves what a measurement looked at, when SCREENSHOT_DIR asks for it."""
        folder = os.environ.get("SCREENSHOT_DIR")
        if folder:
            os.makedirs(folder, exist_ok=True)
            path = self.desk.screenshot(os.path.join(folder, f"{name}.png"), [rect], margin=0)
            step(f"kept {path}")

    def measure(self, what, rect, measurement):
        """A measurement of the pixels in rect, taken once the window has painted them."""
        def painted():
            try:
                return (measurement(Picture(self.desk.pixels(rect))),)
            except AssertionError:
                return None

        try:
            return wait_until(what, painted, 5)[0]
        except Timeout:
            return measurement(Picture(self.desk.pixels(rect)))  # fails, saying why

    def check_button(self, main, scale):
        """The caption leaves face around it, and the focus frame keeps off it."""
        x, y, _, _ = self.desk.client_rect(main)
        bx, by, bw, bh = scaled(BUTTON, scale)
        rect = (x + bx, y + by, bw, bh)
        self.keep(rect, f"button-scale{scale}")
        left, right, frame, (first, last) = self.measure("the button's caption", rect,
                                                         caption_margins)
        step(f"face beside the caption: {left} px left, {right} px right; focus frame at "
             f"columns {sorted(frame)}, caption from {first} to {last}")
        least = FACE_AROUND_CAPTION * scale
        self.assertGreaterEqual(min(left, right), least,
                                f"face on either side of the caption (left {left}, right {right})")
        self.assertTrue(frame, "the focused button shows its focus frame")
        # Closer than this, the caption's anti-aliased edge runs into the dotted frame.
        clear = min(first - max(x for x in frame if x < first),
                    min(x for x in frame if x > last) - last) - 1
        self.assertGreaterEqual(clear, 2 * scale, "face between the focus frame and the caption")

    def check_box(self, main, box, scale):
        """The box wraps its text, is no wider than the main window, and has even margins."""
        desk = self.desk
        rect = desk.client_rect(box)
        self.keep(rect, f"box-scale{scale}")
        left, right, lines = self.measure("the box's text", rect, box_text_margins)
        frame_w, main_w = desk.frame_rect(box)[2], desk.frame_rect(main)[2]
        step(f"box {frame_w} px wide (window {main_w}); text margins {left} and {right} px, "
             f"{lines} lines")
        self.assertLessEqual(frame_w, main_w, "the message box is wider than the main window")
        self.assertGreaterEqual(lines, 2, "the box wraps its text")
        self.assertLessEqual(abs(left - right), 2 * scale, "the box's text margins differ")

    def validate_once(self, binary, title, scale=1):
        """One run as a user makes it; checks everything the title and the proxy decide, and
        measures the button and the box on screenshots."""
        desk = self.desk
        with LoopbackProxy(lambda url: 404 if url == BLOCKED else 200) as proxy:
            step(f"starting {binary} with http_proxy={proxy.url} at scale {scale}")
            with Program(desk, binary, proxy.url,
                         extra_env={"QT_SCALE_FACTOR": str(scale)}) as prog:
                main = prog.wait_window(CAPTION)
                step(f"main window {main:#x} is up, titled {desk.title(main)!r}")
                self.assertEqual((title, title), desk.wm_class(main), "main window's WM_CLASS")
                self.assertIn((64, 64), icon_sizes(desk.x("xprop", "-id", str(main),
                                                          "_NET_WM_ICON")),
                              "the program's icon on the window, for its title bar and taskbar")
                self.assertEqual([], proxy.snapshot(), "probes before any key was pressed")
                self.assertEqual((481 * scale, 237 * scale), desk.client_rect(main)[2:],
                                 "client area")
                self.assert_centred(main, "main window")
                self.assert_fixed_size(main, "main window", minimise=True)
                desk.activate(main)
                self.check_button(main, scale)

                step("pressing Enter on the main window (the button has the focus)")
                desk.key(main, "Return")
                box = prog.wait_window(title, timeout=60)
                seen = proxy.snapshot()
                step(f"message box {box:#x} titled {title!r} is up after {len(seen)} requests")
                self.assertEqual(len(LINKS), len(seen), "requests before the box appeared")
                self.assertEqual((title, title), desk.wm_class(box), "message box's WM_CLASS")
                self.assert_centred(box, "message box")
                self.assert_fixed_size(box, "message box")
                self.check_box(main, box, scale)

                step("pressing Enter on the message box")
                desk.key(box, "Return")
                prog.wait_gone(box)
                self.assertIn(main, prog.windows(), "main window after the box closed")

                # The box covered the status line; wait for the repaint rather than guess.
                x, y, _, _ = desk.client_rect(main)
                sx, sy, sw, sh = scaled(STATUS_LINE, scale)
                wait_until("the status line to turn red",
                           lambda: red_pixels(desk.pixels((x + sx, y + sy, sw, sh))) > 50, 5)
                step("the status line is red")

                step("closing the main window through the window manager")
                desk.close(main)
                code = prog.wait_exit()
                step(f"program exited with code {code}")
                self.assertEqual(0, code, "exit code")

        self.assertEqual([("GET", url, title) for url in LINKS], proxy.snapshot(),
                         "(method, URL, User-Agent) of each request, in order")
        step("the proxy saw 18 GETs in table order with the expected User-Agent")

    def test_run_reports_the_blocked_link(self):
        self.validate_once(BINARY, "Zelvatorim")

    def test_run_at_double_scale(self):
        self.validate_once(BINARY, "Zelvatorim", scale=2)

    def test_centred_whatever_the_title_bar(self):
        """Both windows centred within a screen pixel at scales 1 and 2, under title bars of two
        heights: an odd frame at scale 2 is half a pixel of the program's."""
        heights = set()
        for font in TITLE_FONTS:
            with VirtualDesktop(title_font=font) as desk, LoopbackProxy() as proxy:
                for scale in (1, 2):
                    with self.subTest(title_font=font, scale=scale), \
                            Program(desk, BINARY, proxy.url,
                                    extra_env={"QT_SCALE_FACTOR": str(scale)}) as prog:
                        main = prog.wait_window(CAPTION)
                        self.assert_centred(main, "main window", desk)
                        heights.add(desk.client_rect(main)[1] - desk.frame_rect(main)[1])
                        desk.activate(main)
                        desk.key(main, "Return")
                        box = prog.wait_window("Zelvatorim", timeout=60)
                        self.assert_centred(box, "message box", desk)
                        step(f"centred at scale {scale} under {font} titles: frame "
                             f"{desk.frame_rect(main)}, box {desk.frame_rect(box)}")
        self.assertEqual(len(TITLE_FONTS), len(heights),
                         f"title bars of different heights from {TITLE_FONTS}: {heights}")

    def test_hourglass_while_the_links_are_probed(self):
        """Over the window, the pointer changes to an hourglass while the run probes, and is
        given back once the run and its box are done. The proxy holds the first link until the
        change is seen."""
        desk = self.desk
        probing, released = threading.Event(), threading.Event()

        def held(url):
            probing.set()
            released.wait(30)
            return 200

        with LoopbackProxy(held) as proxy, Program(desk, BINARY, proxy.url) as prog:
            main = prog.wait_window(CAPTION)
            self.assert_centred(main, "main window")  # placed: it moves no more
            x, y, _, _ = desk.client_rect(main)
            face = (x + 5, y + 5)  # the form itself, above the button: no control's own pointer
            desk.activate(main)
            before = desk.cursor(face)
            step(f"pointer over the window before the run: {before[0] or 'an unnamed one'}")
            desk.key(main, "Return")
            try:
                wait_until("the first probe", probing.is_set, 10)
                during = wait_until("the hourglass", lambda: (c := desk.cursor(face)) != before
                                    and c, 5)
            finally:
                released.set()
            step(f"pointer during the run: {during[0] or 'an unnamed one'}")
            # Named where a cursor theme has it; where none has, Qt's own or the core font's,
            # which have no name.
            if during[0]:
                self.assertIn(during[0], ("wait", "watch"), "the pointer's name during the run")
            box = prog.wait_window("Zelvatorim", timeout=60)
            desk.key(box, "Return")
            prog.wait_gone(box)
            after = wait_until("the hourglass to go", lambda: (c := desk.cursor(face)) != during
                               and c, 5)
            step(f"pointer after the run: {after[0] or 'an unnamed one'}")
            desk.close(main)
            self.assertEqual(0, prog.wait_exit(), "exit code")

    def took_for_hung(self, main, prog):
        """openbox's signs of a window it takes for hung: "[Not Responding]" in the title it
        shows, and its offer to end the process, in a window of openbox's own."""
        shown = self.desk.x("xprop", "-id", str(main), "_NET_WM_VISIBLE_NAME")
        if "Not Responding" in shown:
            return shown.strip()
        ours = prog.windows()
        others = [self.desk.title(w) for w in self.desk.managed() if w not in ours]
        return others and f"openbox's own windows {others}"

    def shown_during_run(self, main):
        """The window's client area, once it shows the run's status line."""
        client = self.desk.client_rect(main)
        x, y, _, _ = client
        sx, sy, sw, sh = STATUS_LINE
        wait_until("the run's status line", lambda: black_pixels(
            self.desk.pixels((x + sx, y + sy, sw, sh))) > 50, 5)
        return client

    def test_a_long_run_keeps_the_window_alive(self):
        """A run that lasts, the proxy holding its first link. Another window passing over the
        window leaves it painted as before; a request to close it, 5 s into the run, brings
        neither "[Not Responding]" nor an offer to end the program within openbox's ping
        time-out; the box then comes with its text, and once it is closed the window closes,
        as asked, and the program exits 0."""
        desk = self.desk
        held = HeldFirstLink()
        with LoopbackProxy(held) as proxy, Program(desk, BINARY, proxy.url) as prog:
            main = prog.wait_window(CAPTION)
            self.assert_centred(main, "main window")
            desk.key(main, "Return")
            wait_until("the run's first probe", held.started.is_set, 10)
            client = self.shown_during_run(main)
            painted = desk.pixels(client)
            with desk.covered(client):
                wait_until("the other window over ours", lambda: desk.pixels(client) != painted)
            try:
                wait_until("the window to be painted again",
                           lambda: desk.pixels(client) == painted, 5)
            except Timeout:
                self.keep(client, "not-painted-again")
                self.fail("another window passed over the window during a run, and the window "
                          "was not painted again")
            step("painted again after another window passed over it")

            through_a_long_run(held, prog.proc, lambda: desk.close(main),
                               lambda: self.took_for_hung(main, prog), OPENBOX_PING_TIME_OUT + 1)
            step("neither marked nor offered to be ended, in openbox's time-out after the close")
            box = prog.wait_window("Zelvatorim", timeout=20)
            self.assertIn(main, prog.windows(), "the main window, while the box is up")
            self.measure("the box's text", desk.client_rect(box), box_text_margins)
            desk.key(box, "Return")
            code = prog.wait_exit()
            step(f"the box closed, then the window; exit code {code}")
            self.assertEqual(0, code, "exit code")
        self.assertEqual([("GET", url, "Zelvatorim") for url in LINKS], proxy.snapshot(),
                         "(method, URL, User-Agent) of each request, in order")

    def test_enter_during_a_run_waits_for_it(self):
        """Enter pressed on the window while a run goes on starts no run inside it: the run
        makes its 18 requests and shows its box, and only once the box is closed does that
        Enter, kept until then, start the next run."""
        desk = self.desk
        held = HeldFirstLink()
        with LoopbackProxy(held) as proxy, Program(desk, BINARY, proxy.url) as prog:
            main = prog.wait_window(CAPTION)
            desk.key(main, "Return")
            wait_until("the run's first probe", held.started.is_set, 10)
            client = self.shown_during_run(main)
            painted = desk.pixels(client)
            desk.key(main, "Return")
            # A window takes in what comes to it in order: once it has painted what another
            # window passing over it left, it has taken in the key before.
            with desk.covered(client):
                wait_until("the other window over ours", lambda: desk.pixels(client) != painted)
            try:
                wait_until("the window to be painted again", lambda: desk.pixels(client) == painted,
                           5)
            except Timeout:
                pass  # a window that paints nothing during a run takes in nothing either
            held.released.set()
            for run in (1, 2):
                box = prog.wait_window("Zelvatorim", timeout=20)
                self.assertEqual(LINKS * run, [url for _, url, _ in proxy.snapshot()],
                                 f"the requests when run {run}'s box is up")
                step(f"run {run}'s box, after {len(LINKS) * run} requests in all")
                desk.key(box, "Return")
                prog.wait_gone(box)
            desk.close(main)
            self.assertEqual(0, prog.wait_exit(), "exit code")

    def test_whole_run_through_a_screen_reader(self):
        """A run as a screen reader user makes it, everything read and pressed through AT-SPI:
        the window and its controls, the button pressed, the box's text and its OK, the status
        line and the blocked link."""
        desk = self.desk
        with AccessibilitySession(desk.display) as a11y, \
                LoopbackProxy(lambda url: 404 if url == BLOCKED else 200) as proxy, \
                Program(desk, BINARY, proxy.url, extra_env=a11y.env) as prog:
            pid = prog.proc.pid
            # Each window is read once its control with the focus says so: it is published
            # a moment before.
            shown = wait_until("the window, its button with the focus, on the accessibility bus",
                               lambda: focused(a11y.tree(pid), CAPTION, "Validar Links"), 20)
            self.assertEqual("frame", shown["role"], "the main window's role")
            self.assertIn("Press", one(shown, "push button", "Validar Links")["actions"],
                          "what the button offers")
            self.assertEqual("", one(shown, "text")["text"], "the list at start")
            step("the window, its button and its empty list read through AT-SPI")

            self.assertTrue(a11y.press(pid, "push button", "Validar Links"), "pressing the button")
            box = wait_until("the box, its OK with the focus, on the accessibility bus",
                             lambda: focused(a11y.tree(pid), "Zelvatorim", "OK"), 60)
            self.assertEqual("dialog", box["role"], "the box's role")
            self.assertEqual(BLOCKED_TEXT, one(box, "label")["name"], "the box's text")
            self.assertEqual(len(LINKS), len(proxy.snapshot()), "requests before the box")
            shown = windows(a11y.tree(pid))[CAPTION]
            self.assertEqual("Links bloqueados:", one(shown, "label")["name"], "the status line")
            self.assertEqual([ENTRIES[LINKS.index(BLOCKED)]],
                             one(shown, "text")["text"].split(), "the list")
            step("the box, the status line and the blocked link read through AT-SPI")

            self.assertTrue(a11y.press(pid, "push button", "OK"), "pressing OK")
            wait_until("the box to leave the accessibility bus",
                       lambda: "Zelvatorim" not in windows(a11y.tree(pid)), 10)
            desk.close(prog.wait_window(CAPTION))
            self.assertEqual(0, prog.wait_exit(), "exit code")

    def test_title_follows_the_executable_name(self):
        with tempfile.TemporaryDirectory() as folder:
            copy = os.path.join(folder, "Link.Check.EXE")
            shutil.copy2(BINARY, copy)
            step(f"copied the binary to {copy}")
            self.validate_once(copy, "Link")


def main():
    global BINARY
    args = sys.argv[1:]
    if args and not args[0].startswith("-"):
        BINARY = os.path.abspath(args.pop(0))
    else:
        BINARY = os.environ.get("ZELVATORIM")
    if not BINARY or not os.access(BINARY, os.X_OK):
        sys.exit(f"usage: {sys.argv[0]} PATH/TO/Zelvatorim (or set ZELVATORIM); got {BINARY!r}")
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)


if __name__ == "__main__":
    main()
