#!/usr/bin/env python3
"""What a screen reader gets of a program: an accessibility bus of a test's own, and a reader.

AccessibilitySession starts, for the duration of a with block, the AT-SPI bus launcher for an X
display, on a desktop session's bus or in a private session of its own (private_session.py),
and turns accessibility on as a screen reader does (org.a11y.Status IsEnabled). A program
started with its env publishes its windows there; tree(pid) reads them back and press(pid, role,
name) acts, each through Debian's AT-SPI library in a process of its own (Debian's python3, which
has its GObject bindings).

As a script (what those two run): accessibility.py tree PID | press PID ROLE NAME.
"""

import json
import os
import shutil
import subprocess
import sys

from private_session import PrivateSession, Session, Unavailable, stop_group
from virtual_desktop import wait_until

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
READER_PYTHON = "/usr/bin/python3"


class AccessibilitySession(Session):
    """On a bus of its own, or, given a session's environment (its bus and display), on that
    session's bus, as a desktop's own accessibility bus runs."""

    def __init__(self, display, timeout=20.0, session_env=None):
        self.display = display
        self.timeout = timeout
        self._session_env = session_env
        self._own = self._launcher = None

    def _start(self):
        for tool in (LAUNCHER, READER_PYTHON, "gdbus"):
            if not shutil.which(tool):
                raise Unavailable(f"{tool} is not installed")
        if self._session_env:
            self.env = dict(self._session_env)
        else:
            self._own = PrivateSession("a11y", {"DISPLAY": self.display},
                                       self.timeout).__enter__()
            self.env = dict(self._own.env)
        # The launcher reads GNOME's accessibility setting; from no store of the machine's.
        self.env.setdefault("GSETTINGS_BACKEND", "memory")
        self._launcher = subprocess.Popen(
            [LAUNCHER, "--launch-immediately"], env=self.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until("the accessibility bus", lambda: self._gdbus(
            "call", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
            "--method", "org.a11y.Bus.GetAddress").returncode == 0, self.timeout)
        # What a screen reader sets when it starts, and what toolkits ask before they publish.
        done = self._gdbus("call", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                           "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status",
                           "IsEnabled", "<true>")
        if done.returncode != 0:
            raise Unavailable(f"accessibility could not be turned on: {done.stderr.strip()}")

    def _gdbus(self, *args):
        return subprocess.run(["gdbus", args[0], "--session", *args[1:]], env=self.env,
                              capture_output=True, text=True, timeout=self.timeout)

    def __exit__(self, *exc):
        # The launcher leads a process group of its own, with the bus it started.
        stop_group(self._launcher)
        self._launcher = None
        if self._own:
            self._own.__exit__(None, None, None)
            self._own = None

    def _read(self, *args):
        done = subprocess.run([READER_PYTHON, os.path.abspath(__file__), *map(str, args)],
                              env=self.env, capture_output=True, text=True, timeout=self.timeout)
        if done.returncode != 0:
            raise AssertionError(f"the accessibility reader failed: {done.stderr.strip()}")
        return json.loads(done.stdout)

    def tree(self, pid):
        """The program's windows as a screen reader has them: nested dicts of role, name, text,
        actions and states; [] while it has published none."""
        return self._read("tree", pid)

    def press(self, pid, role, name):
        """Does the first action of the first object of that role and name (a button's press),
        as a screen reader user does; True where one was found."""
        return self._read("press", pid, role, name)


def windows(tree):
    """A program's windows as a screen reader has them, by name."""
    return {w["name"]: w for w in tree}


def focused(tree, window, button):
    """The window of that name once its button of that name has the focus, else None."""
    shown = windows(tree).get(window)
    try:
        return shown if shown and "focused" in one(shown, "push button", button)["states"] else None
    except AssertionError:  # the button is not there yet
        return None


def one(node, role, name=None):
    """The first object of that role (and name) under node, depth first."""
    def under(node):
        for child in node["children"]:
            if child["role"] == role and name in (None, child["name"]):
                return child
            found = under(child)
            if found:
                return found
        return None

    found = under(node)
    if not found:
        raise AssertionError(f"no {role} {name or ''} under {node['role']} {node['name']!r}")
    return found


def _reader(command, pid, *what):
    import warnings
    warnings.simplefilter("ignore", DeprecationWarning)  # names the 2.46 library still needs
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, GLib

    # The roles a test names, in words of their own: the library's change between versions
    # (a push button is "push button" to Debian 12's 2.46, "button" to Debian 13's 2.56).
    named = {Atspi.Role.FRAME: "frame", Atspi.Role.DIALOG: "dialog", Atspi.Role.LABEL: "label",
             Atspi.Role.TEXT: "text", Atspi.Role.PUSH_BUTTON: "push button"}

    def role(obj):
        return named.get(obj.get_role(), obj.get_role_name())

    def children(obj):
        """What is there of obj's children: one may go while it is read (a box closing)."""
        found = []
        for i in range(obj.get_child_count()):
            try:
                child = obj.get_child_at_index(i)
                if child is not None:
                    child.get_role()
                    found.append(child)
            except GLib.Error:
                pass
        return found

    def node(obj):
        try:
            return read(obj)
        except GLib.Error:  # gone while it was read
            return None

    def read(obj):
        states = obj.get_state_set()
        interfaces = obj.get_interfaces()
        entry = {
            "role": role(obj),
            "name": obj.get_name() or "",
            "states": [s.value_nick for s in Atspi.StateType.__enum_values__.values()
                       if states.contains(s)],
            "children": [n for n in map(node, children(obj)) if n is not None],
        }
        if "Text" in interfaces:
            entry["text"] = Atspi.Text.get_text(obj, 0, Atspi.Text.get_character_count(obj))
        if "Action" in interfaces:
            entry["actions"] = [Atspi.Action.get_action_name(obj, i)
                                for i in range(Atspi.Action.get_n_actions(obj))]
        return entry

    def find(obj, wanted, name):
        if role(obj) == wanted and obj.get_name() == name:
            return obj
        return next((found for child in children(obj)
                     if (found := find(child, wanted, name)) is not None), None)

    app = next((a for a in children(Atspi.get_desktop(0)) if a.get_process_id() == int(pid)),
               None)
    if command == "tree":
        return [] if app is None else [n for n in map(node, children(app)) if n is not None]
    target = None if app is None else find(app, *what)
    return target is not None and bool(Atspi.Action.do_action(target, 0))


if __name__ == "__main__":
    print(json.dumps(_reader(*sys.argv[1:])))
