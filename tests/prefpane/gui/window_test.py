#!/usr/bin/python3
"""Drives the real Orvane window as an administrator does and checks the files it writes.

The window runs under its own Xvfb (display chosen by the server), on a private session bus with
the accessibility bus, from a copy of the fixture install root, as root (the helper's logic then runs
in the window's process). Controls are found in the accessibility tree by role and name, typed into
with xdotool at about four keys a second, and every case asserts on the property lists written.

The cases are one rule seen from every control that shows a stored value: a refresh never replaces
what the user is typing (the window's own writes and other programs' alike), the edit ends on Return,
on leaving the control or on Escape (which abandons it), and a number is checked when the edit ends.
Keyboard and screen-reader cases: every control has a name, Tab reaches every control, the keyboard
starts somewhere harmless.

Usage: window_test.py --orvane PATH --fixtures DIR [--keep]
"""

import argparse
import os
import plistlib
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

TYPING_DELAY_MS = 250  # four keys a second


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    gone = None
    while True:
        try:
            value = condition()
        except Exception as error:
            # An object the condition reached left the bus meanwhile (Qt replaces a view's
            # accessible objects when it lays the view out anew): look again with what is there now.
            if GLib is None or not isinstance(error, GLib.Error):
                raise
            value, gone = None, error
        if value:
            return value
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what + ("" if gone is None else " (last: %s)" % gone))
        pump(0.05)


# ---- the servers the window needs


class Session:
    """Xvfb, a session bus and the window; everything started here is stopped by stop()."""

    def __init__(self, orvane, fixtures, keep):
        self.processes = []
        self.work = tempfile.mkdtemp(prefix="orvane-window-")
        self.keep = keep
        self.orvane = orvane
        self.root = os.path.join(self.work, "root")
        self.copy_install_root(fixtures)

    def copy_install_root(self, fixtures):
        shutil.copytree(os.path.join(fixtures, "install-root"), self.root, symlinks=True)
        plugins = os.path.join(self.root, "Plugins")
        for folder, _, files in os.walk(plugins):
            for name in files:
                if name.endswith(".plist"):
                    path = os.path.join(folder, name)
                    with open(path, "rb") as f:
                        text = f.read()
                    text = text.replace(b"<string>/Library/Orvane/", b"<string>" + self.root.encode() + b"/")
                    with open(path, "wb") as f:
                        f.write(text)
        shutil.copy(os.path.join(self.root, "ClientSettings.plist"),
                    os.path.join(self.root, "ClientData", "ClientSettingsBackup.plist"))
        # A live process named vestryd, so the volume table is offered.
        daemon = os.path.join(self.work, "vestryd")
        shutil.copy("/bin/sleep", daemon)
        os.chmod(daemon, 0o700)
        vestryd = self.start([daemon, "3600"])
        with open(os.path.join(self.root, "ClientData", "LocalInfo", "vestryd.pid"), "w") as f:
            f.write("%d\n" % vestryd.pid)

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, **kwargs)
        self.processes.append(process)
        return process

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1000x24", "-nolisten", "tcp",
                    "-noreset"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                fail("Xvfb did not report its display")
            chunk = os.read(read_end, 16)
            if not chunk:
                fail("Xvfb ended before reporting its display")
            number += chunk
        os.close(read_end)
        os.environ["DISPLAY"] = ":" + number.decode().strip()

    def start_bus(self):
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            fail("the session bus did not start")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        self.bus = bus

    def start_window(self):
        run = os.path.join(self.work, "run")
        os.mkdir(run, 0o700)
        env = dict(os.environ)
        env.update({
            "ORVANE_ROOT": self.root,
            "XDG_RUNTIME_DIR": run,
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "LANG": "C.UTF-8",
        })
        self.log = open(os.path.join(self.work, "orvane.log"), "w")
        self.window = self.start([self.orvane], env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def stop(self):
        # The bus's activated services (the accessibility bus and its registry) are its children.
        children = []
        if getattr(self, "bus", None):
            children = descendants(self.bus.pid)
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
        for pid in children:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in self.processes:
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if self.keep:
            print("kept:", self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)


def descendants(pid):
    found = []
    children_of = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children_of.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    queue = [pid]
    while queue:
        for child in children_of.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


# ---- the accessibility tree

pyatspi = None
GLib = None


def pump(seconds):
    """Lets accessibility events arrive while time passes."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.pending():
            context.iteration(False)
        left = deadline - time.monotonic()
        if left <= 0:
            return
        time.sleep(min(0.02, left))


def walk(node, showing_only=True):
    """Every object below node (depth first), skipping what is not showing."""
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is None:
            continue
        try:
            if showing_only and not child.getState().contains(pyatspi.STATE_SHOWING):
                continue
        except Exception:  # left the bus since it was listed
            continue
        yield child
        yield from walk(child, showing_only)


# The roles the cases name, by the accessibility layer's role constants: the names it reports for
# them differ between its releases (a push button is "push button" on Debian 12, "button" on 13).
ROLE_NAMES = {
    "ROLE_PUSH_BUTTON": "push button", "ROLE_TOGGLE_BUTTON": "toggle button", "ROLE_CHECK_BOX": "check box",
    "ROLE_RADIO_BUTTON": "radio button", "ROLE_COMBO_BOX": "combo box", "ROLE_LIST_ITEM": "list item",
    "ROLE_TEXT": "text", "ROLE_PASSWORD_TEXT": "password text", "ROLE_SPIN_BUTTON": "spin button",
    "ROLE_TABLE": "table", "ROLE_TREE": "tree", "ROLE_TABLE_CELL": "table cell", "ROLE_PAGE_TAB": "page tab",
    "ROLE_PAGE_TAB_LIST": "page tab list",
}
role_names = {}


def role_of(node):
    if not role_names:
        role_names.update({getattr(pyatspi, constant): name for constant, name in ROLE_NAMES.items()})
    role = node.getRole()
    return role_names.get(role) or node.getRoleName()


def find(root, role, name, timeout=10, exact=True):
    def look():
        for node in walk(root):
            try:
                if role_of(node) != role:
                    continue
                node_name = node.name
            except Exception:
                # Qt replaces a table's cell objects when it reloads: one listed a moment ago may
                # be gone from the bus, and its successor is found by the next look.
                continue
            if (node_name == name) if exact else (name in node_name):
                return node
        return None
    try:
        return wait_until(look, timeout, "%s %r" % (role, name))
    except Failure as error:
        shown = []
        for node in walk(root):
            try:
                shown.append("%s %r" % (role_of(node), node.name))
            except Exception:
                continue
        raise Failure("%s; showing: %s" % (error, ", ".join(shown)[:3000]))


class Window:
    def __init__(self, session):
        self.session = session
        self.focused = None
        self.moved_to = []
        self.reset_at = time.monotonic()
        pyatspi.Registry.registerEventListener(self.focus_event, "object:state-changed:focused")
        self.app = wait_until(self.application, 30, "the window on the accessibility bus")
        # The window is the application's first top level (a plain widget: a filler to the tree).
        self.frame = wait_until(lambda: next((top for top in self.top_levels() if top is not None and
                                              top.name == "Orvane"), None), 30, "the window")
        xid = wait_until(lambda: subprocess.run(["xdotool", "search", "--name", "^Orvane$"],
                                                capture_output=True, text=True).stdout.split(),
                         30, "the X window")
        self.xid = xid[0]
        subprocess.run(["xdotool", "windowmove", self.xid, "0", "0"], check=True)
        subprocess.run(["xdotool", "windowsize", self.xid, "900", "960"], check=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", self.xid], check=False)
        pump(0.5)

    def focus_event(self, event):
        if event.detail1 == 1:
            self.focused = event.source
            self.moved_to.append(event.source)

    def has_focus(self):
        """The object the focus moved to since the last reset of `focused`, once it holds the focus.
        Qt calls a table's current cell focused whether or not the table has the keyboard, and
        announces it again when the table is reloaded (a file changed by another program), so a cell
        is taken only when no other object named since then holds the focus."""
        pump(0.2)
        candidates = list(reversed(self.moved_to)) or ([self.focused] if self.focused is not None else [])
        cells = []
        for candidate in candidates:
            try:
                if not candidate.getState().contains(pyatspi.STATE_FOCUSED):
                    continue
                if role_of(candidate) == "table cell":
                    cells.append(candidate)
                    continue
                return candidate
            except Exception:
                continue
        # A cell alone: taken once the real move, delayed on a busy machine, had time to be announced.
        if cells and time.monotonic() - self.reset_at > 1.0:
            return cells[0]
        return None

    def reset_focus(self):
        self.focused = None
        self.moved_to = []
        self.reset_at = time.monotonic()

    def application(self):
        if self.session.window.poll() is not None:
            fail("the window ended with status %s" % self.session.window.returncode)
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "Orvane":
                return app
        return None

    def top_levels(self):
        return [self.app.getChildAtIndex(i) for i in range(self.app.childCount)]

    def find(self, role, name, timeout=10, exact=True):
        def look():
            for top in self.top_levels():
                for node in walk(top):
                    if role_of(node) == role and ((node.name == name) if exact else (name in node.name)):
                        return node
            return None
        return wait_until(look, timeout, "%s %r" % (role, name))

    # -- real input

    def click(self, node, dx=None):
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        px = x + (w // 2 if dx is None else dx)
        subprocess.run(["xdotool", "mousemove", str(px), str(y + h // 2), "click", "1"], check=True)
        pump(0.3)

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", str(TYPING_DELAY_MS)] + list(keys), check=True)
        pump(0.2)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", str(TYPING_DELAY_MS), text], check=True)
        pump(0.2)

    def select_tab(self, name):
        tab = self.find("page tab", name)
        self.click(tab)
        if name == "Plug-ins":
            try:
                self.click(self.find("push button", "Continue", 3))
            except Failure:
                pass  # confirmed before
        # A tab is shown when a control of its own shows.
        marker = {"Configuration": ("text", "Group"), "Options": ("table", "Volumes"),
                  "Plug-ins": ("tree", "Plug-ins")}[name]
        self.find(*marker, timeout=5)
        pump(0.3)

    def text_of(self, node):
        return node.queryText().getText(0, -1)

    def edit(self, node, dx=None):
        """Puts the keyboard in a field with all of its text selected."""
        self.click(node, dx)
        self.key("ctrl+a")


# ---- files


def read_plist(path):
    with open(path, "rb") as f:
        return plistlib.load(f)


def replace_by_rename(path, value):
    """Another program rewrites the file as programs do: a new file renamed over it."""
    temporary = path + ".new"
    with open(temporary, "wb") as f:
        plistlib.dump(value, f)
    os.rename(temporary, path)


def wait_for_value(path, getter, expected, what, timeout=10):
    last = [None]

    def check():
        try:
            last[0] = getter(read_plist(path))
        except Exception as error:  # written as we read, or not yet there
            last[0] = error
            return False
        return last[0] == expected
    try:
        wait_until(check, timeout, what)
    except Failure:
        fail("%s: expected %r, the file holds %r" % (what, expected, last[0]))


# ---- the cases


def volume_entry(name):
    return lambda entries: next(e for e in entries if e["VolumeName"] == name)


class Cases:
    def __init__(self, window, root):
        self.w = window
        self.root = root
        self.settings = os.path.join(root, "ClientSettings.plist")
        self.backups = os.path.join(root, "PluginSupport", "quorrin_settings.plist")
        self.volumes = os.path.join(root, "PluginSupport", "tessock_settings.plist")
        self.disk_free = os.path.join(root, "PluginSupport", "dunmarl_settings.plist")
        self.disk_watch = os.path.join(root, "PluginSupport", "disk_watch_settings.plist")
        self.mail_relay = os.path.join(root, "PluginSupport", "mail_relay_settings.plist")

    def start_focus_is_harmless(self):
        focused = wait_until(lambda: self.w.focused, 5, "a focused control at start")
        if role_of(focused) not in ("page tab list", "page tab"):
            fail("the keyboard starts on %s %r, not on the tabs" % (role_of(focused), focused.name))

    def unlock(self):
        lock = self.w.find("push button", "Lock")
        self.w.click(lock)
        wait_until(lambda: "prevent" in lock.description, 15, "the lock to open")

    def group_after_own_write(self):
        # Changing "Run every" writes the settings; the window's own write must not refresh the
        # Group field being typed in right after.
        self.w.select_tab("Configuration")
        self.w.edit(self.w.find("text", "Run every"))
        self.w.type("3")
        self.w.edit(self.w.find("text", "Group"))
        self.w.type("Marketing")
        self.w.key("Return")
        wait_for_value(self.settings, lambda d: d.get("Run_Interval"), 3, "Run every")
        wait_for_value(self.settings, lambda d: d.get("ClientGroup"), "Marketing", "Group after an own write")

    def group_while_file_replaced(self):
        group = self.w.find("text", "Group")
        self.w.edit(group)
        self.w.type("Fin")
        outside = read_plist(self.settings)
        outside.update({"ClientGroup": "Outside", "Client_Version": "9.9.9"})
        replace_by_rename(self.settings, outside)
        # The window has refreshed from the new file (its header shows the new version) mid-typing.
        self.w.find("push button", "Version 9.9.9", timeout=20)
        self.w.type("ance")
        if self.w.text_of(group) != "Finance":
            fail("the Group field shows %r while it is typed in" % self.w.text_of(group))
        self.w.key("Return")
        wait_for_value(self.settings, lambda d: d.get("ClientGroup"), "Finance", "Group while the file was replaced")
        wait_for_value(self.settings, lambda d: d.get("Client_Version"), "9.9.9", "the other program's change")

    def number_pickers(self):
        # Each control that takes a number, typed as a person types: intermediate prefixes are
        # accepted, the range is checked when the edit ends, the file gets an integer in range.
        cases = [
            ("Plug-ins", ("text", "Free space warning (%)"), self.disk_watch, lambda d: d["FreeSpaceWarning"], [
                ("15", 15), ("25", 25), ("45", 45), ("4", 5), ("50", 50)]),
            ("Options", ("text", "Boot volume fullness in percent for the warning"), self.disk_free,
             lambda d: d["Percent_Full_Threshold"], [("9", 9), ("95", 95)]),
            ("Options", ("text", "Minutes missing before the warning"), self.volumes,
             lambda d: volume_entry("archive")(d)["PresenceThreshold"], [("45", 45), ("7", 7)]),
            ("Configuration", ("text", "Run every"), self.settings, lambda d: d["Run_Interval"], [("6", 6)]),
        ]
        for tab, (role, name), path, getter, typed in cases:
            self.w.select_tab(tab)
            if tab == "Options":
                self.select_volume("archive")
            field = self.plugin_editor(name, "Disk Watch") if tab == "Plug-ins" else self.w.find(role, name)
            for text, stored in typed:
                self.w.edit(field, 12 if tab == "Plug-ins" else None)
                self.w.type(text)
                self.w.key("Return")
                wait_for_value(path, getter, stored, "%s typed %r" % (name, text))

    def plugin_editor(self, title, plugin):
        # The outline's editor cell carries the option's title; its control is drawn over the cell.
        self.expand_plugins(plugin)
        tree = self.w.find("tree", "Plug-ins")
        for node in walk(tree):
            if role_of(node) == "table cell" and node.name == title:
                return node
        fail("no editor cell %r in the outline" % title)

    def select_volume(self, name):
        """Selects the volume's row and waits until the window shows it selected. The row is looked up
        again for another click when the table was laid out anew under the first one (a refresh from
        a file change can land between finding a cell and the click reaching it)."""
        def cell():
            table = self.w.find("table", "Volumes")
            for node in walk(table):
                if role_of(node) == "table cell" and node.name.split(" (")[0] == name:
                    return node
            fail("no volume %r in the table" % name)

        def selected():
            try:
                return cell().getState().contains(pyatspi.STATE_SELECTED)
            except Failure:
                raise
            except Exception:
                return False  # the cell went away under the query: look again

        for _ in range(3):
            self.w.click(cell())
            try:
                wait_until(selected, 10, "the volume %r to be selected" % name)
                return
            except Failure:
                pass
        fail("the volume %r could not be selected" % name)

    def sheet_keeps_typing(self):
        self.w.select_tab("Options")
        self.w.click(self.w.find("push button", "Backup Schedule…"))
        self.w.edit(self.w.find("text", "Hour of the manual backup check"))
        sheet = self.w.find("text", "Hour of the manual backup check").parent
        self.w.type("9")
        # A pop-up is announced by its value (its label is a relation): the sheet has one.
        am_pm = find(sheet, "combo box", "", exact=False, timeout=3)
        self.w.click(am_pm)
        self.w.click(self.w.find("list item", "PM"))
        self.w.edit(find(sheet, "text", "Days until the manual backup check"))
        self.w.type("21")
        outside = read_plist(self.backups)
        outside.update({"Manual_Run_Hour": "15", "Days_Until_Manual_Run": 7, "Days_Without_Backup": 30})
        replace_by_rename(self.backups, outside)
        # The window has refreshed from the new file (the field behind the sheet shows it).
        inactive = self.w.find("text", "Days without a backup before the warning")
        wait_until(lambda: self.w.text_of(inactive) == "30", 20, "the refresh behind the sheet")
        self.w.click(find(sheet, "push button", "OK"))
        wait_for_value(self.backups, lambda d: d.get("Manual_Run_Hour"), "21", "the sheet's hour")
        wait_for_value(self.backups, lambda d: d.get("Days_Until_Manual_Run"), 21, "the sheet's days")
        wait_for_value(self.backups, lambda d: d.get("Days_Without_Backup"), 30, "the other program's change")

    def threshold_survives_rewrite(self):
        self.w.select_tab("Options")
        self.select_volume("archive")
        field = self.w.find("text", "Minutes missing before the warning")
        self.w.edit(field)
        self.w.type("2")
        entries = read_plist(self.volumes)
        for entry in entries:
            if entry["VolumeName"] == "Old Stick":
                entry["UsageThreshold"] = 70
        entries.append({"VolumeName": "Spare", "VolumePath": "/media/Spare", "MonitorPresence": False,
                        "PresenceThreshold": 5, "MonitorUsage": False, "UsageThreshold": 90})
        replace_by_rename(self.volumes, entries)
        # The window has reloaded the list (the new entry shows in the table).
        find(self.w.find("table", "Volumes"), "table cell", "Spare", timeout=20, exact=False)
        self.w.type("5")
        self.w.key("Return")
        wait_for_value(self.volumes, lambda d: volume_entry("archive")(d)["PresenceThreshold"], 25,
                       "a threshold typed across a rewrite")
        wait_for_value(self.volumes, lambda d: volume_entry("Old Stick")(d)["UsageThreshold"], 70,
                       "the other program's change")

    def escape_abandons(self):
        cases = [
            ("Configuration", "Group", self.settings, lambda d: d.get("ClientGroup"), "Zed"),
            ("Configuration", "Run every", self.settings, lambda d: d.get("Run_Interval"), "4"),
            ("Options", "Boot volume fullness in percent for the warning", self.disk_free,
             lambda d: d.get("Percent_Full_Threshold"), "33"),
            ("Options", "Days without a backup before the warning", self.backups,
             lambda d: d.get("Days_Without_Backup"), "12"),
            ("Options", "Minutes missing before the warning", self.volumes,
             lambda d: volume_entry("archive")(d)["PresenceThreshold"], "33"),
            ("Plug-ins", "Free space warning (%)", self.disk_watch, lambda d: d.get("FreeSpaceWarning"), "33",
             "Disk Watch"),
            ("Plug-ins", "Relay host", self.mail_relay, lambda d: d.get("RelayHost"), "typed.example", "Mail Relay"),
        ]
        for tab, name, path, getter, typed, *plugin in cases:
            self.w.select_tab(tab)
            if tab == "Options":
                self.select_volume("archive")
            before = getter(read_plist(path))
            field = self.plugin_editor(name, plugin[0]) if tab == "Plug-ins" else self.w.find("text", name)
            self.w.edit(field, 12 if tab == "Plug-ins" else None)
            self.w.type(typed)
            self.w.key("Escape")
            self.w.key("Tab")
            pump(1.0)
            after = getter(read_plist(path))
            if after != before:
                fail("Escape in %s stored %r (was %r)" % (name, after, before))
            if tab != "Plug-ins" and self.w.text_of(field) != str(before):
                fail("after Escape %s shows %r, not the stored %r" % (name, self.w.text_of(field), before))

    def every_control_has_a_name(self):
        named_roles = {"push button", "check box", "text", "password text", "combo box", "table", "tree",
                       "spin button", "page tab", "radio button", "toggle button"}
        unnamed = []
        for tab in ("Configuration", "Options", "Plug-ins"):
            self.w.select_tab(tab)
            if tab == "Plug-ins":
                self.expand_plugins()
            for node in walk(self.w.frame):
                role = role_of(node)
                checkable = role == "table cell" and node.getState().contains(pyatspi.STATE_CHECKABLE)
                if (role in named_roles or checkable) and not node.name.strip():
                    unnamed.append("%s: %s in %s" % (tab, role, role_of(node.parent)))
        if unnamed:
            fail("controls without a name:\n  " + "\n  ".join(unnamed))

    def plugin_cells(self):
        tree = self.w.find("tree", "Plug-ins")
        return [node for node in walk(tree) if role_of(node) == "table cell" and node.name.startswith(" ")]

    def expand_plugins(self, only=None):
        """As a person does: a plug-in's row chosen, then the right arrow opens its whole subtree
        (the left arrow closes it). With only, that plug-in alone is open."""
        while True:
            open_ones = [cell for cell in self.plugin_cells() if cell.getState().contains(pyatspi.STATE_EXPANDED)
                         and (only is not None and cell.name.strip() != only)]
            if not open_ones:
                break
            self.w.click(open_ones[0])
            self.w.key("Left")
        # Bottom first: opening a plug-in moves only the rows below it. The cells are looked up again
        # after each one is opened: Qt 6.8 makes new accessible objects for the outline's cells when
        # rows are inserted, and the old ones are gone from the bus.
        opened = set()
        for _ in range(20):
            waiting = [cell for cell in self.plugin_cells() if cell.name.strip() not in opened and
                       (only is None or cell.name.strip() == only)]
            if not waiting:
                break
            cell = waiting[-1]
            try:
                if not cell.getState().contains(pyatspi.STATE_EXPANDED):
                    self.w.click(cell)
                    self.w.key("Right")
                opened.add(cell.name.strip())
            except (NotImplementedError, GLib.Error):
                pass  # laid out anew under the query: look again
        else:
            fail("the plug-ins in the outline could not all be opened")
        pump(0.5)

    def tab_reaches_every_control(self):
        expected = {
            "Configuration": ["Run Now", "Update Now", "Group", "Run every", "Remove…", "Lock"],
            "Options": ["Volumes", "Warn when missing for", "Minutes missing before the warning",
                        "Warn when used space reaches", "Used space in percent for the warning", "Remove Volume",
                        "Warn when the boot volume is fuller than",
                        "Boot volume fullness in percent for the warning",
                        "Warn when no backup has completed for", "Days without a backup before the warning",
                        "Backup Schedule…", "Mount disks when no user is logged in", "Lock"],
            "Plug-ins": ["Plug-ins", "Free space warning (%)", "Alert level", "Relay host", "Test Settings", "Lock"],
        }
        for tab, names in expected.items():
            self.w.select_tab(tab)
            if tab == "Options":
                self.select_volume("Old Stick")  # a missing volume: it may be removed
                remove = self.w.find("push button", "Remove Volume")
                wait_until(lambda: remove.getState().contains(pyatspi.STATE_ENABLED), 10,
                           "Remove Volume to be enabled for the missing volume")
            if tab == "Plug-ins":
                self.expand_plugins()
            self.w.click(self.w.find("page tab", tab))
            reached = []
            unnamed = []
            rounds = 0
            for _ in range(80):
                self.w.reset_focus()
                self.w.key("Tab")
                focused = wait_until(self.w.has_focus, 3, "focus to move on Tab")
                # A pop-up is read by its value, and named by its description; a table by itself.
                named = focused.parent if role_of(focused) == "table cell" else focused
                name = named.name + "|" + named.description
                if not focused.name.strip():
                    unnamed.append(role_of(focused))
                if role_of(focused) in ("page tab list", "page tab"):
                    rounds += 1
                    if rounds == 2:
                        break  # once round the window, from the tabs to the tabs
                    reached = []
                    continue
                reached.append(name)
            def position(wanted):
                return next((i for i, got in enumerate(reached) if got.split("|")[0] == wanted or
                             got.split("|")[1].startswith(wanted)), None)
            missing = [n for n in names if position(n) is None]
            if missing or unnamed:
                fail("%s: Tab did not reach %s; unnamed on the way: %s; reached: %s" % (tab, missing, unnamed, reached))
            order = [position(n) for n in names]
            if order != sorted(order):
                fail("%s: the tab order is %s" % (tab, reached))


def main():
    global pyatspi, GLib
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvane", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--only", action="append", default=[])
    options = parser.parse_args()

    for tool in ("Xvfb", "xdotool", "dbus-daemon"):
        if not shutil.which(tool):
            print("FAIL: %s is missing (scripts/install-deps installs it)" % tool)
            return 1
    if os.geteuid() != 0:
        print("FAIL: the window writes through the helper's logic in its own process only as root")
        return 1

    session = Session(options.orvane, options.fixtures, options.keep)
    status = 0
    try:
        session.start_xvfb()
        session.start_bus()
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import GLib as glib
        import pyatspi as atspi
        pyatspi, GLib = atspi, glib
        session.start_window()
        window = Window(session)
        cases = Cases(window, session.root)
        order = ["start_focus_is_harmless", "unlock", "group_after_own_write", "group_while_file_replaced",
                 "number_pickers", "sheet_keeps_typing", "threshold_survives_rewrite", "escape_abandons",
                 "every_control_has_a_name", "tab_reaches_every_control"]
        failures = []
        for name in order:
            if options.only and name not in options.only and name != "unlock":
                continue
            started = time.monotonic()
            try:
                getattr(cases, name)()
                print("ok   %-28s %5.1f s" % (name, time.monotonic() - started), flush=True)
            except Failure as error:
                failures.append(name)
                print("FAIL %-28s %s" % (name, error), flush=True)
                # Whatever was left open (a sheet, an alert) must not spoil the next case.
                window.key("Escape")
                window.key("Escape")
        if failures:
            status = 1
            print("failed:", " ".join(failures))
    except Failure as error:
        print("FAIL:", error)
        status = 1
    except Exception:
        traceback.print_exc()
        status = 1
    finally:
        if status and getattr(session, "log", None):
            session.log.flush()
            with open(session.log.name) as f:
                tail = f.read()[-4000:]
            print("--- the window's output\n" + tail)
        session.stop()
    return status


if __name__ == "__main__":
    sys.exit(main())
