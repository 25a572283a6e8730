"""A Wayland compositor of one's own for running a program as a user would: sway (headless
wlroots), weston, mutter (GNOME's) or KWin (KDE's), each started here on a socket in a folder of
its own, with a way to take screenshots of its whole output, send keys through its input and read
the titles of a program's windows as the compositor has them.

- sway runs headless on the pixman renderer; grim takes its output, and keys go through the
  virtual-keyboard protocol (wtype). sway refuses to run as root, so as root it runs as nobody.
  Titles and focus come from its IPC (swaymsg -t get_tree).
- weston, mutter and KWin each show their output as a window on an Xvfb of their own: import
  takes the screen, and xdotool's keys reach them as the X server's input. None of them has a
  way to list client windows from outside, so their titles and focus come from what the
  compositor itself logs of the protocol (WAYLAND_DEBUG=server): each xdg_toplevel's set_title
  as it arrives, and the keyboard focus it sends.

Used by the Wayland end-to-end test (run_wayland.py, beside this file) and the running-program
benchmark (bench/running_program.py).
"""

import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile
import time

from xsession import Failure, XSession, find_tool, parse_ppm


class Missing(Exception):
    """A program the compositor's run needs is not installed; the message names its package."""


class ProtocolLog:
    """The toplevel windows and keyboard focus of a compositor's clients, read from the protocol
    log that libwayland-server writes when WAYLAND_DEBUG=server. Lines look like
      [1234.567] xdg_surface@27.get_toplevel(new id xdg_toplevel@28)
      [1234.600] xdg_toplevel@28.set_title("FPS: 63")
      [1234.700]  -> wl_keyboard@9.enter(72, wl_surface@3, array[0])
    (requests received, and with "->" events sent). The log is read on from where the last read
    stopped. Object ids are per client; the program under test is the only client that makes
    toplevels or keyboards here."""

    # The stamp is right-aligned in seven columns before its point.
    REQUEST = re.compile(r"^\[ *([\d.]+)\] +(-> )?(\w+)@(\d+)\.(\w+)\((.*)\)$")
    # The stamp counts milliseconds of the wall clock in 32 bits: it wraps every 49.7 days.
    WRAP = 2 ** 32 / 1000.0

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.surface_of_xdg = {}  # xdg_surface id -> wl_surface id
        self.toplevels = {}  # xdg_toplevel id -> {"surface": wl_surface id, "title": str}
        self.focus = None  # wl_surface id with the keyboard focus
        self.attached = set()  # wl_surface ids with a buffer attached since their last commit
        self.presents = []  # (seconds, wl_surface id) of each commit of a new buffer

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        self.offset += len(data)
        lines = (self.partial + data).split(b"\n")
        self.partial = lines.pop()
        for raw in lines:
            match = self.REQUEST.match(raw.decode(errors="replace"))
            if match:
                self.take(match.group(2) is not None, match.group(3), int(match.group(4)),
                          match.group(5), match.group(6), float(match.group(1)) / 1000.0)

    def take(self, event, interface, number, message, args, stamp):
        if not event and interface == "xdg_wm_base" and message == "get_xdg_surface":
            ids = re.findall(r"@(\d+)", args)
            if len(ids) == 2:
                self.surface_of_xdg[int(ids[0])] = int(ids[1])
        elif not event and interface == "xdg_surface" and message == "get_toplevel":
            ids = re.findall(r"@(\d+)", args)
            if ids:
                self.toplevels[int(ids[0])] = {"surface": self.surface_of_xdg.get(number),
                                               "title": ""}
        elif not event and interface == "xdg_toplevel":
            if message == "set_title" and number in self.toplevels:
                match = re.match(r'^"(.*)"$', args)
                self.toplevels[number]["title"] = match.group(1) if match else args
            elif message == "destroy":
                self.toplevels.pop(number, None)
        elif event and interface == "wl_keyboard" and message in ("enter", "leave"):
            ids = re.findall(r"wl_surface@(\d+)", args)
            surface = int(ids[0]) if ids else None
            if message == "enter":
                self.focus = surface
            elif self.focus == surface:
                self.focus = None
        elif not event and interface == "wl_surface":
            if message == "attach" and not args.startswith("nil"):
                self.attached.add(number)
            elif message == "commit" and number in self.attached:
                self.attached.discard(number)
                while self.presents and stamp < self.presents[-1][0] - self.WRAP / 2:
                    stamp += self.WRAP
                self.presents.append((stamp, number))

    def windows(self):
        self.read()
        return [{"title": t["title"], "focused": t["surface"] is not None
                 and t["surface"] == self.focus, "surface": t["surface"]}
                for t in self.toplevels.values()]


class Compositor:
    """One compositor, the processes it needs, and what the checks read from it. `scale` is the
    output's scale; the output is 1024 x 768 screen pixels at any scale."""

    name = None
    needs = {"convert": "imagemagick"}  # program -> Debian package

    def __init__(self, session, scale=1):
        self.session = session
        self.scale = scale
        self.socket = None  # absolute path of the Wayland socket, once up
        self.process = None
        self.protocol = None

    def missing(self):
        """The packages to install for the programs this compositor's run lacks."""
        return sorted({package for program, package in self.needs.items()
                       if find_tool(program) is None})

    def client_env(self):
        """The environment of a Wayland client of this compositor: its socket, and no X display
        to fall back to."""
        env = dict(self.session.base_env)
        env.pop("DISPLAY", None)
        env.update({"WAYLAND_DISPLAY": self.socket, "QT_QPA_PLATFORM": "wayland",
                    "XDG_RUNTIME_DIR": self.session.runtime})
        return env

    def runtime_folder(self, name):
        path = os.path.join(self.session.temporary, name)
        os.mkdir(path, 0o700)
        return path

    def wait_socket(self, path, seconds=20):
        def up():
            if self.process.poll() is not None:
                raise Failure("%s exited with status %d before its socket appeared%s"
                              % (self.name, self.process.returncode,
                                 self.session.log_hint(self.name)))
            return os.path.exists(path)

        self.session.poll("%s's Wayland socket %s" % (self.name, path), up,
                          self.session.wait_scale(seconds))
        self.socket = path

    def start(self):
        raise NotImplementedError

    def screenshot(self):
        """The whole output as (width, height, RGB bytes)."""
        raise NotImplementedError

    def press(self, keys, held=None):
        """One key combination, xdotool's names: "alt+f", "alt+question", "Escape", "x". With
        held (a function), the keys stay down until it returns, as a person's fingers stay on
        them until the menu shows."""
        raise NotImplementedError

    def windows(self, pid):
        """The program's toplevel windows: dicts with "title" and "focused"."""
        raise NotImplementedError


class Nested(Compositor):
    """A compositor whose output is a window on an Xvfb of its own."""

    needs = dict(Compositor.needs, Xvfb="xvfb", xdotool="xdotool", xwininfo="x11-utils",
                 **{"import": "imagemagick"})

    def start_x(self):
        self.session.start_display()
        self.output = None

    def find_output(self, pattern):
        """Waits for the compositor's output window on the X display and gives it the X input
        focus, so that the X server's keys reach the compositor."""
        def mapped():
            if self.process.poll() is not None:
                raise Failure("%s exited with status %d%s" % (self.name, self.process.returncode,
                                                             self.session.log_hint(self.name)))
            out = self.session.run_tool(["xwininfo", "-root", "-children"], check=False)
            return [int(m.group(1), 16) for m in re.finditer(r'^\s*(0x[0-9a-f]+) "(.*)": ', out,
                                                              re.M)
                    if re.match(pattern, m.group(2))]

        self.output = self.session.poll("%s's output window" % self.name, mapped,
                                        self.session.wait_scale(20))[0]
        # The pointer stays at the output's right edge, off the program's window.
        self.session.run_tool(["xdotool", "mousemove", "1020", "380"])
        self.session.run_tool(["xdotool", "windowfocus", "--sync", str(self.output)], check=False)

    def screenshot(self):
        raw = self.session.run_tool(["import", "-silent", "-window", "root", "-depth", "8",
                                     "ppm:-"], binary=True)
        return parse_ppm(raw)

    def press(self, keys, held=None):
        if held is None:
            self.session.run_tool(["xdotool", "key", "--clearmodifiers", keys])
            return
        # weston takes a menu's grab only with the serial of the last key event it sent, and
        # xdotool's release of Alt follows its press of the key at once, before the program
        # can ask for the grab.
        self.session.run_tool(["xdotool", "keydown", keys])
        try:
            held()
        finally:
            self.session.run_tool(["xdotool", "keyup", keys])

    def windows(self, pid):
        return self.protocol.windows()

    def compositor_env(self, runtime):
        env = dict(self.session.env)
        env.update({"XDG_RUNTIME_DIR": runtime, "WAYLAND_DEBUG": "server"})
        return env


class Weston(Nested):
    name = "weston"
    needs = dict(Nested.needs, weston="weston")

    def start(self):
        self.start_x()
        runtime = self.runtime_folder("weston-runtime")
        config = os.path.join(runtime, "weston.ini")
        with open(config, "w") as out:
            # No screen locking or blanking in the middle of a run.
            out.write("[core]\nidle-time=0\n[shell]\nlocking=false\n")
        self.process = self.session.spawn("weston", [
            "weston", "--backend=x11-backend.so", "--use-pixman", "--socket=kestrin-weston",
            "--config=" + config, "--width=%d" % (1024 // self.scale),
            "--height=%d" % (768 // self.scale), "--scale=%d" % self.scale],
            env=self.compositor_env(runtime))
        self.protocol = ProtocolLog(os.path.join(self.session.logs, "weston.log"))
        self.wait_socket(os.path.join(runtime, "kestrin-weston"))
        self.find_output("^Weston Compositor")


class Mutter(Nested):
    name = "mutter"
    needs = dict(Nested.needs, mutter="mutter", **{"dbus-run-session": "dbus-daemon"})

    def start(self):
        self.start_x()
        runtime = self.runtime_folder("mutter-runtime")
        env = self.compositor_env(runtime)
        # The nested output's size in screen pixels, and its scale.
        env["MUTTER_DEBUG_DUMMY_MODE_SPECS"] = "1024x768"
        env["MUTTER_DEBUG_DUMMY_MONITOR_SCALES"] = str(self.scale)
        self.process = self.session.spawn("mutter", [
            "dbus-run-session", "--", "mutter", "--nested", "--wayland", "--no-x11",
            "--wayland-display=kestrin-mutter"], env=env)
        self.protocol = ProtocolLog(os.path.join(self.session.logs, "mutter.log"))
        self.wait_socket(os.path.join(runtime, "kestrin-mutter"))
        self.find_output("^mutter")


class KWin(Nested):
    name = "kwin"
    needs = dict(Nested.needs, kwin_wayland="kwin-wayland",
                 **{"dbus-run-session": "dbus-daemon"})

    def start(self):
        self.start_x()
        runtime = self.runtime_folder("kwin-runtime")
        # The installed kwin_wayland carries a file capability (CAP_SYS_NICE) that a container
        # may refuse to grant at exec ("Operation not permitted"); a plain copy has none. KWin
        # takes its own Qt platform plugin only when its program is named kwin_wayland.
        folder = os.path.join(self.session.temporary, "kwin-bin")
        os.mkdir(folder)
        program = os.path.join(folder, "kwin_wayland")
        shutil.copy(find_tool("kwin_wayland"), program)
        env = self.compositor_env(runtime)
        env.update({"QT_QPA_PLATFORM": "xcb", "KWIN_COMPOSE": "Q"})
        self.process = self.session.spawn("kwin", [
            "dbus-run-session", "--", program, "--x11-display", self.session.display,
            "--socket", "kestrin-kwin", "--width", str(1024 // self.scale),
            "--height", str(768 // self.scale), "--scale", str(self.scale), "--no-lockscreen",
            "--no-global-shortcuts"], env=env)
        self.protocol = ProtocolLog(os.path.join(self.session.logs, "kwin.log"))
        self.wait_socket(os.path.join(runtime, "kestrin-kwin"))
        self.find_output("^KDE Wayland Compositor")


class Sway(Compositor):
    name = "sway"
    needs = dict(Compositor.needs, sway="sway", swaymsg="sway", grim="grim", wtype="wtype")

    def __init__(self, session, scale=1, protocol=False):
        """protocol: sway logs the protocol too (self.protocol), for the presents' times."""
        super().__init__(session, scale)
        self.log_protocol = protocol

    def start(self):
        # sway's own folder, owned by the user it runs as: nobody when this runs as root.
        runtime = tempfile.mkdtemp(prefix="kestrin-sway-")
        self.session.extra_folders.append(runtime)
        argv = ["sway"]
        if os.getuid() == 0:
            user = pwd.getpwnam("nobody")
            os.chown(runtime, user.pw_uid, user.pw_gid)
            argv = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
                    "--clear-groups", "sway"]
        os.chmod(runtime, 0o700)
        config = os.path.join(runtime, "config")
        with open(config, "w") as out:
            out.write("output HEADLESS-1 resolution 1024x768 scale %d\n" % self.scale)
        os.chmod(config, 0o644)
        env = dict(self.session.base_env)
        env.pop("DISPLAY", None)
        env.update({"XDG_RUNTIME_DIR": runtime, "HOME": runtime, "WLR_BACKENDS": "headless",
                    "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"})
        if self.log_protocol:
            env["WAYLAND_DEBUG"] = "server"
            self.protocol = ProtocolLog(os.path.join(self.session.logs, "sway.log"))
        self.process = self.session.spawn("sway", argv + ["-c", config], env=env)

        def sockets():
            if self.process.poll() is not None:
                raise Failure("sway exited with status %d before its sockets appeared%s"
                              % (self.process.returncode, self.session.log_hint("sway")))
            names = os.listdir(runtime)
            wayland = [n for n in names if re.match(r"^wayland-\d+$", n)]
            ipc = [n for n in names if n.startswith("sway-ipc.") and n.endswith(".sock")]
            return (wayland[0], ipc[0]) if wayland and ipc else None

        wayland, ipc = self.session.poll("sway's sockets", sockets, self.session.wait_scale(20))
        self.socket = os.path.join(runtime, wayland)
        self.ipc = os.path.join(runtime, ipc)
        # A keyboard that stays for the whole run. A client only takes keys from a keyboard
        # the compositor had when it gave that client the focus; a wtype run alone would add its
        # keyboard, type and go before any client has it.
        self.keyboard = self.session.spawn("keyboard", ["wtype", "-s", "3600000"],
                                           env=self.client_env())
        self.session.poll("the virtual keyboard in sway's seat", self.has_keyboard,
                          self.session.wait_scale(10))

    def swaymsg(self, kind):
        out = self.session.run_tool(["swaymsg", "-s", self.ipc, "-r", "-t", kind])
        return json.loads(out)

    def has_keyboard(self):
        if self.keyboard.poll() is not None:
            raise Failure("wtype exited with status %d%s" % (self.keyboard.returncode,
                                                            self.session.log_hint("keyboard")))
        return any(device.get("type") == "keyboard" for device in self.swaymsg("get_inputs"))

    def screenshot(self):
        done = subprocess.run(["grim", "-t", "ppm", "-"], env=self.client_env(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=self.session.wait_scale(15))
        if done.returncode != 0:
            raise Failure("grim failed (%d): %s" % (done.returncode,
                                                    done.stderr.decode(errors="replace").strip()))
        return parse_ppm(done.stdout)

    # xdotool's modifier names to wtype's.
    MODIFIERS = {"alt": "alt", "shift": "shift", "ctrl": "ctrl", "super": "logo"}

    def press(self, keys, held=None):
        *modifiers, key = keys.split("+")
        argv = ["wtype"]
        for name in modifiers:
            argv += ["-M", self.MODIFIERS[name.lower()]]
        argv += ["-k", key]
        for name in reversed(modifiers):
            argv += ["-m", self.MODIFIERS[name.lower()]]
        done = subprocess.run(argv, env=self.client_env(), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=self.session.wait_scale(15))
        if done.returncode != 0:
            raise Failure("%s failed (%d): %s" % (" ".join(argv), done.returncode,
                                                  done.stdout.decode(errors="replace").strip()))
        if held is not None:
            held()  # wtype's keys are up again already: sway takes the grab all the same

    def windows(self, pid):
        found = []

        def walk(node):
            if node.get("pid") == pid:
                found.append({"title": node.get("name") or "",
                              "focused": bool(node.get("focused"))})
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.swaymsg("get_tree"))
        return found


COMPOSITORS = {c.name: c for c in (Sway, Weston, Mutter, KWin)}


class WaylandSession(XSession):
    """A temporary folder, the processes started for one run and, for the nested compositors,
    the X display they show their output on (xsession.XSession)."""

    def __init__(self, prefix, logs=None, slow=False):
        super().__init__(prefix, logs=logs, slow=slow)
        self.extra_folders = []
        self.tools = {"import": find_tool("import-im6.q16", "import"),
                      "convert": find_tool("convert-im6.q16", "convert")}
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER",
                     "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR",
                     "WAYLAND_DEBUG"):
            env.pop(name, None)
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                    "LC_ALL": "C.UTF-8", "NO_AT_BRIDGE": "1"})
        self.base_env = env

    def stop_all(self):
        """Ends every process with everything it started (each runs in a process group of its
        own: dbus-run-session's bus and compositor go with it), the last started first."""
        for name, process in reversed(self.processes):
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(process.pid, sig)
                except (ProcessLookupError, PermissionError):
                    pass
                try:
                    process.wait(timeout=5)
                    # What the group leader started may outlive it for a moment.
                    os.killpg(process.pid, signal.SIGKILL)
                except subprocess.TimeoutExpired:
                    continue
                except (ProcessLookupError, PermissionError):
                    pass
                break
        self.processes = []
        for folder in self.extra_folders:
            shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(self.temporary, ignore_errors=True)
