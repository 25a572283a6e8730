#!/usr/bin/env python3
"""Runs the real kestrin program under Xvfb and a window manager, and checks it as a user would.

Scenarios (one per run, each on its own X display and runtime folder):
  menu   the window and its 320 x 240 client area, the picture (sky-blue background, a lit cube
         that moves), the "FPS: nn" title in range, About with Alt+"?" freezing the title and the
         picture, Esc closing it, then File > Exit through the mnemonics Alt+F, X; exit status 0.
  close  About with Alt+"/" closed with Enter, then the window manager's close (Alt+F4); exit 0.
  hidpi  at QT_SCALE_FACTOR=2: the window twice as large in screen pixels, and the client area
         exactly one of kestrin-snapshot's frames with every pixel a 2 x 2 block (--snapshot).

Screenshots and logs of a failing run stay in the artifacts folder; a passing run removes them
unless --keep is given. Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb on this machine;
with CI=true a failure).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from xsession import Failure, XSession, find_tool, parse_ppm, read_ppms

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ci"))
import skip  # noqa: E402  (a missing tool: a skip, or in CI a failure)

BACKGROUND = (120, 200, 255)
CLIENT_WIDTH = 320
CLIENT_HEIGHT = 240
ABOUT_TITLE = "バージョン情報"
# "FPS:%3d": the count right-aligned in three columns, wider only past 999.
FPS_TITLE = re.compile(r"^FPS:( {2}\d| \d{2}|\d{3,})$")
INITIAL_TITLE = "kestrin"


def log(message):
    print(message, flush=True)


class Session(XSession):
    """The run's X display (xsession.XSession) with its logs in the artifacts folder, the X tools
    the checks use, and a timeline of what happened when."""

    def __init__(self, artifacts, slow):
        super().__init__("kestrin-e2e-", logs=artifacts, slow=slow)
        self.artifacts = artifacts
        self.timeline = []
        self.started = time.monotonic()
        self.shots = 0
        self.tools = {
            "xdotool": find_tool("xdotool"),
            "xprop": find_tool("xprop"),
            "xwininfo": find_tool("xwininfo"),
            "import": find_tool("import-im6.q16", "import"),
            "convert": find_tool("convert-im6.q16", "convert"),
            "openbox": find_tool("openbox"),
        }

    def note(self, message):
        stamp = time.monotonic() - self.started
        self.timeline.append("%7.3f s  %s" % (stamp, message))

    def missing_tools(self):
        return sorted(name for name, path in self.tools.items() if path is None)

    def start_display(self):
        super().start_display()
        self.note("Xvfb on display %s" % self.display)

    def start_window_manager(self):
        super().start_window_manager(self.tools["openbox"])
        self.note("openbox running")

    # ---- windows -------------------------------------------------------------------------------

    def visible_windows(self, pid):
        out = self.run_tool(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
        return [int(w) for w in out.split()]

    def title(self, window):
        out = self.run_tool(["xprop", "-id", str(window), "-notype", "_NET_WM_NAME"], check=False)
        match = re.match(r'^_NET_WM_NAME = "(.*)"\s*$', out.strip())
        return match.group(1) if match else None

    def geometry(self, window):
        out = self.run_tool(["xwininfo", "-id", str(window)])
        values = {}
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            match = re.search(r"^\s*%s:\s+(-?\d+)" % re.escape(key), out, re.M)
            if not match:
                raise Failure("xwininfo gave no %s for window %d" % (key, window))
            values[key] = int(match.group(1))
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
                values["Width"], values["Height"])

    def activate(self, window):
        self.run_tool(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        self.poll("window %d to have the focus" % window,
                  lambda: self.run_tool(["xdotool", "getwindowfocus"], check=False).strip()
                  == str(window), self.wait_scale(5))

    def key(self, window, keys):
        self.activate(window)
        self.run_tool(["xdotool", "key", "--clearmodifiers", keys])
        self.note("pressed %s" % keys)

    def screenshot(self, window, label):
        """The window's pixels as (width, height, bytes of RGB); also kept as a PNG artifact."""
        self.shots += 1
        raw = self.run_tool(["import", "-silent", "-window", str(window), "-depth", "8", "ppm:-"],
                            binary=True)
        path = os.path.join(self.artifacts, "%02d-%s.png" % (self.shots, label))
        with open(path[:-4] + ".ppm", "wb") as out:
            out.write(raw)
        self.run_tool(["convert", path[:-4] + ".ppm", path])
        os.remove(path[:-4] + ".ppm")
        return parse_ppm(raw)

    def screen_region(self, x, y, width, height, path):
        self.run_tool(["import", "-silent", "-window", "root", "-crop",
                       "%dx%d+%d+%d" % (width, height, x, y), "+repage", path])


def pixel(shot, x, y):
    width, _, data = shot
    i = (y * width + x) * 3
    return tuple(data[i:i + 3])


def client_bytes(shot):
    """The client area's rows of a window screenshot (the bottom 240 rows)."""
    width, height, data = shot
    return data[(height - CLIENT_HEIGHT) * width * 3:width * height * 3]


def check_picture(shot, label):
    """The client area is exactly 320 x 240 at the bottom of the window, with the background round
    its edges and the cube over its centre. Returns the set of colours the cube shows."""
    width, height, _ = shot
    if width != CLIENT_WIDTH or height <= CLIENT_HEIGHT:
        raise Failure("%s: window picture is %d x %d, expected 320 wide and taller than 240 "
                      "(menu bar above a 240-row client area)" % (label, width, height))
    top = height - CLIENT_HEIGHT
    # The cube never comes within 15 pixels of the client area's edges at any angle, so a band
    # 10 pixels wide all round must be pure background.
    band = 10
    for y in range(CLIENT_HEIGHT):
        edge_row = y < band or y >= CLIENT_HEIGHT - band
        columns = range(width) if edge_row else [*range(band), *range(width - band, width)]
        for x in columns:
            if pixel(shot, x, top + y) != BACKGROUND:
                raise Failure("%s: pixel (%d, %d) of the client area is %s, expected the "
                              "background %s" % (label, x, y, pixel(shot, x, top + y), BACKGROUND))
    # Directly above the client area is the menu bar, not more background: the area is 240 rows.
    above = [pixel(shot, x, top - 1) for x in range(width)]
    if all(p == BACKGROUND for p in above):
        raise Failure("%s: the row above the bottom 240 is background too: the client area is "
                      "taller than 240 pixels" % label)
    # The cube covers the centre at every angle.
    colours = set()
    for y in range(top + 120 - 15, top + 120 + 16):
        for x in range(160 - 15, 160 + 16):
            p = pixel(shot, x, y)
            if p == BACKGROUND:
                raise Failure("%s: pixel (%d, %d) near the centre shows the background; the cube "
                              "should cover it" % (label, x, y - top))
            colours.add(p)
    return colours


def check_frame(session, kestrin, frames, attempts=10):
    """The client area shows one of the reference frames exactly. A screenshot can fall between
    two paints, so a few are taken before the picture counts as wrong."""
    for attempt in range(attempts):
        shot = session.screenshot(kestrin.window, "frame")
        if client_bytes(shot) in frames:
            session.note("client picture equals a kestrin-snapshot frame (attempt %d)"
                         % (attempt + 1))
            return
    raise Failure("none of %d screenshots of the client area equals any of the 90 frames of "
                  "kestrin-snapshot (see the frame screenshots)" % attempts)


def lit(colours):
    # Ambient light alone gives 51 in each channel; the coloured light adds to at least one.
    return any(max(c) >= 80 for c in colours)


class Kestrin:
    """The program under test and the checks that read its window."""

    launcher = []  # what runs the program (run_wine.py: wine)
    appear_seconds = 15  # how long its window may take to show

    def __init__(self, session, program):
        self.session = session
        self.program = program
        self.process = None
        self.window = None
        self.titles = []  # (time, title) whenever it changed
        self.launched = None

    def start(self):
        self.launched = time.monotonic()
        argv = self.launcher + [self.program]
        self.process = self.session.spawn("kestrin", argv)
        self.session.note("started %s (pid %d)" % (" ".join(argv), self.process.pid))

        def main_window():
            self.check_alive()
            for window in self.session.visible_windows(self.process.pid):
                title = self.session.title(window)
                if title == INITIAL_TITLE or (title and FPS_TITLE.match(title)):
                    return window
            return None

        self.window = self.session.poll("the kestrin window to appear", main_window,
                                        self.session.wait_scale(self.appear_seconds))
        self.session.note("window 0x%x appeared after %.2f s"
                          % (self.window, time.monotonic() - self.launched))

    def first_picture(self):
        """The window's first screenshot once its client area is painted. A window can be mapped
        before its first WM_PAINT (under Wine on a busy machine, visibly so), and until then its
        client area shows no colour at all: that is waited for, up to 5 s, and whatever is painted
        is returned for the checks to judge."""
        def painted():
            self.check_alive()
            shot = self.session.screenshot(self.window, "running")
            return shot if any(client_bytes(shot)) else None

        return self.session.poll("the window's first painted picture", painted,
                                 self.session.wait_scale(5), interval=0.1)

    def check_alive(self):
        if self.process.poll() is not None:
            raise Failure("kestrin exited early with status %d (see kestrin.log)"
                          % self.process.returncode)

    def read_title(self):
        self.check_alive()
        title = self.session.title(self.window)
        if title is None:
            raise Failure("the kestrin window has no title")
        if title != INITIAL_TITLE and not FPS_TITLE.match(title):
            raise Failure("title %r is neither %r nor of the form 'FPS:%%3d'"
                          % (title, INITIAL_TITLE))
        if not self.titles or self.titles[-1][1] != title:
            self.titles.append((time.monotonic(), title))
            self.session.note("title %r" % title)
        return title

    def check_window(self):
        _, _, width, height = self.session.geometry(self.window)
        if width != CLIENT_WIDTH:
            raise Failure("window is %d pixels wide, expected 320" % width)
        hints = self.session.run_tool(["xprop", "-id", str(self.window), "WM_NORMAL_HINTS"])
        size = "%d by %d" % (width, height)
        for kind in ("minimum", "maximum"):
            if ("program specified %s size: %s" % (kind, size)) not in hints:
                raise Failure("the window does not fix its %s size at %s (not resizable):\n%s"
                              % (kind, size, hints))
        # What the window manager lets the user do: minimise and close, never resize or maximise.
        actions = self.session.poll(
            "the window manager to list the window's allowed actions",
            lambda: (lambda out: out if "_NET_WM_ACTION_" in out else None)(self.session.run_tool(
                ["xprop", "-id", str(self.window), "_NET_WM_ALLOWED_ACTIONS"])),
            self.session.wait_scale(3))
        for action in ("MINIMIZE", "CLOSE"):
            if "_NET_WM_ACTION_" + action not in actions:
                raise Failure("the window manager does not offer %s: %s"
                              % (action, actions.strip()))
        for action in ("RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"):
            if "_NET_WM_ACTION_" + action in actions:
                raise Failure("the window manager offers %s: %s" % (action, actions.strip()))
        self.session.note("window %d x %d, fixed size" % (width, height))

    def wait_fps(self, low, high):
        """Waits for an 'FPS: nn' title with nn in [low, high]; returns the readings seen."""
        def in_range():
            title = self.read_title()
            return FPS_TITLE.match(title) and low <= int(title[4:]) <= high

        try:
            self.session.poll("an 'FPS: nn' title with nn from %d to %d" % (low, high), in_range,
                              self.session.wait_scale(10), interval=0.1)
        except Failure as failure:
            raise Failure("%s; titles seen: %s" % (failure, [t for _, t in self.titles]))
        return [title for _, title in self.titles if FPS_TITLE.match(title)]

    def wait_exit(self, what):
        started = time.monotonic()
        try:
            status = self.process.wait(timeout=self.session.wait_scale(15))
        except subprocess.TimeoutExpired:
            raise Failure("kestrin was still running %d s after %s"
                          % (self.session.wait_scale(15), what))
        took = time.monotonic() - started
        self.session.note("kestrin exited with status %d, %.2f s after %s" % (status, took, what))
        if status != 0:
            raise Failure("kestrin exited with status %d after %s, expected 0 (see kestrin.log)"
                          % (status, what))
        return took

    def find_dialog(self):
        self.check_alive()
        for window in self.session.visible_windows(self.process.pid):
            if window != self.window and self.session.title(window) == ABOUT_TITLE:
                return window
        return None

    def open_about(self, keys):
        self.session.key(self.window, keys)
        started = time.monotonic()
        dialog = self.session.poll("the %r dialog after %s" % (ABOUT_TITLE, keys), self.find_dialog,
                                   self.session.wait_scale(5))
        self.session.note("About box 0x%x open after %.2f s" % (dialog, time.monotonic() - started))
        owner = self.session.run_tool(["xprop", "-id", str(dialog), "WM_TRANSIENT_FOR"],
                                      check=False)
        if ("0x%x" % self.window) not in owner:
            raise Failure("the About box is not owned by the main window: %s" % owner.strip())
        return dialog

    def close_about(self, dialog, keys):
        self.session.key(dialog, keys)
        self.session.poll("the About box to close after %s" % keys,
                          lambda: dialog not in self.session.visible_windows(self.process.pid),
                          self.session.wait_scale(5))
        self.session.note("About box closed")


def scenario_menu(session, kestrin, options, timings):
    kestrin.start()
    timings["window appeared"] = time.monotonic() - kestrin.launched
    kestrin.check_window()
    kestrin.read_title()

    first = kestrin.first_picture()
    colours = check_picture(first, "first screenshot")
    if options.frames is not None:
        check_frame(session, kestrin, options.frames)
    readings = kestrin.wait_fps(options.fps_low, options.fps_high)
    timings["FPS in range"] = time.monotonic() - kestrin.launched
    log("frame rate titles: %s" % readings)
    second = session.screenshot(kestrin.window, "running")
    colours |= check_picture(second, "second screenshot")
    if client_bytes(first) == client_bytes(second):
        raise Failure("the picture did not change between two screenshots %.1f s apart: the "
                      "cube is not moving" % (timings["FPS in range"] - timings["window appeared"]))
    if not lit(colours):
        raise Failure("the cube shows only %s: no pixel is lit beyond the ambient light"
                      % sorted(colours))
    if options.save_window:
        x, y, width, height = session.geometry(kestrin.window)
        extents = session.run_tool(["xprop", "-id", str(kestrin.window), "_NET_FRAME_EXTENTS"],
                                   check=False)
        match = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", extents)
        left, right, top, bottom = (int(v) for v in match.groups()) if match else (0, 0, 0, 0)
        session.screen_region(x - left, y - top, width + left + right, height + top + bottom,
                              options.save_window)
        log("saved the framed window to %s" % options.save_window)

    # About: the modal box stops the frame loop, so neither the title nor the picture changes.
    dialog = kestrin.open_about("alt+question")
    session.screenshot(dialog, "about-box")
    frozen_title = kestrin.read_title()
    # The box lies over part of the client area; what shows round it must stand still.
    frozen = session.screenshot(kestrin.window, "about-open")
    hold = 2.5  # more than two frame-rate windows
    end = time.monotonic() + hold
    while time.monotonic() < end:
        if kestrin.read_title() != frozen_title:
            raise Failure("the title changed from %r to %r while the About box was open"
                          % (frozen_title, kestrin.titles[-1][1]))
        time.sleep(0.1)
    still = session.screenshot(kestrin.window, "about-open")
    if client_bytes(still) != client_bytes(frozen):
        raise Failure("the picture changed while the About box was open")
    if dialog not in session.visible_windows(kestrin.process.pid):
        raise Failure("the About box went away on its own")
    session.note("title stayed %r for %.1f s under the About box" % (frozen_title, hold))

    kestrin.close_about(dialog, "Escape")
    resumed_at = time.monotonic()
    session.poll("the animation to resume after the About box closed",
                 lambda: client_bytes(session.screenshot(kestrin.window, "resumed"))
                 != client_bytes(still), session.wait_scale(3), interval=0.1)
    timings["animation resumed"] = time.monotonic() - resumed_at

    # File > Exit through the mnemonics.
    before = set(session.visible_windows(kestrin.process.pid))
    kestrin.session.key(kestrin.window, "alt+f")
    popup = session.poll(
        "the File menu to open after Alt+F",
        lambda: next(iter(set(session.visible_windows(kestrin.process.pid)) - before), None),
        session.wait_scale(5))
    session.note("File menu 0x%x open" % popup)
    # For the record, once painted: a menu still being drawn is one flat colour.
    session.poll("the File menu to be painted",
                 lambda: len(set(session.screenshot(popup, "file-menu")[2])) > 3,
                 session.wait_scale(5), interval=0.1)
    session.run_tool(["xdotool", "key", "x"])
    session.note("pressed x")
    timings["exit after X"] = kestrin.wait_exit("choosing Exit with X")


def scenario_close(session, kestrin, options, timings):
    kestrin.start()
    timings["window appeared"] = time.monotonic() - kestrin.launched
    check_picture(kestrin.first_picture(), "screenshot")
    if options.frames is not None:
        check_frame(session, kestrin, options.frames)
    readings = kestrin.wait_fps(options.fps_low, options.fps_high)
    timings["FPS in range"] = time.monotonic() - kestrin.launched
    log("frame rate titles: %s" % readings)

    dialog = kestrin.open_about("alt+slash")
    kestrin.close_about(dialog, "Return")

    kestrin.session.key(kestrin.window, "alt+F4")
    timings["exit after Alt+F4"] = kestrin.wait_exit("the window manager's close (Alt+F4)")


def reference_frames(session, snapshot):
    """The client pictures of one full turn (90 frames) as kestrin-snapshot renders them."""
    folder = os.path.join(session.temporary, "frames")
    done = subprocess.run([snapshot, "-n", "90", folder], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=session.wait_scale(60))
    if done.returncode != 0:
        raise Failure("kestrin-snapshot failed (%d): %s"
                      % (done.returncode, done.stdout.decode(errors="replace").strip()))
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    frames = read_ppms(session.run_tool(["convert", *files, "-depth", "8", "ppm:-"],
                                        binary=True))
    if len(frames) != 90 or any(f[:2] != (CLIENT_WIDTH, CLIENT_HEIGHT) for f in frames):
        raise Failure("kestrin-snapshot gave %d frames, expected 90 of 320 x 240" % len(frames))
    return {f[2] for f in frames}


def halved_client(shot, scale, label):
    """The client area (the bottom rows) of a screenshot at a whole scale, one pixel per block;
    fails unless every block is one colour."""
    width, height, data = shot
    if width != CLIENT_WIDTH * scale or height <= CLIENT_HEIGHT * scale:
        raise Failure("%s: window picture is %d x %d, expected %d wide and taller than %d"
                      % (label, width, height, CLIENT_WIDTH * scale, CLIENT_HEIGHT * scale))
    top = height - CLIENT_HEIGHT * scale
    out = bytearray()
    for y in range(CLIENT_HEIGHT):
        rows = [data[((top + y * scale + dy) * width) * 3:((top + y * scale + dy + 1) * width) * 3]
                for dy in range(scale)]
        for x in range(CLIENT_WIDTH):
            block = {bytes(row[(x * scale + dx) * 3:(x * scale + dx + 1) * 3])
                     for row in rows for dx in range(scale)}
            if len(block) != 1:
                raise Failure("%s: the %d x %d block of client pixel (%d, %d) is not one colour: "
                              "%s" % (label, scale, scale, x, y, sorted(block)))
            out += block.pop()
    return bytes(out)


def scenario_hidpi(session, kestrin, options, timings):
    if not options.snapshot:
        raise Failure("the hidpi scenario needs --snapshot, the kestrin-snapshot program")
    scale = 2
    frames = reference_frames(session, options.snapshot)
    session.env["QT_SCALE_FACTOR"] = str(scale)
    kestrin.start()
    timings["window appeared"] = time.monotonic() - kestrin.launched
    _, _, width, _ = session.geometry(kestrin.window)
    if width != CLIENT_WIDTH * scale:
        raise Failure("window is %d screen pixels wide at scale %d, expected %d"
                      % (width, scale, CLIENT_WIDTH * scale))
    # Two pictures some frames apart, so a match is not one lucky frame. Until the first frame
    # is up the area may still show the window background, so each is waited for; a block that
    # is not one colour fails at once.
    seen = []
    for attempt in range(2):
        label = "screenshot %d" % (attempt + 1)
        shots = []
        taken = [0]

        def frame_shown():
            taken[0] += 1
            shots.append(halved_client(session.screenshot(kestrin.window, "scale-2"), scale,
                                       label))
            return shots[-1] in frames

        try:
            session.poll("a reference frame on screen", frame_shown, session.wait_scale(3),
                         interval=0.1)
        except Failure:
            if taken[0] != len(shots):
                raise  # the last screenshot failed its blocks
            raise Failure("%s: the client area, each 2 x 2 block taken as one pixel, is none of "
                          "the 90 frames kestrin-snapshot renders (%d screenshots)"
                          % (label, len(shots)))
        seen.append(shots[-1])
        time.sleep(0.3)
    if seen[0] == seen[1]:
        raise Failure("the picture did not change between two screenshots: the cube is not "
                      "moving")
    session.note("both screenshots are reference frames, every pixel doubled")
    kestrin.session.key(kestrin.window, "alt+F4")
    timings["exit after Alt+F4"] = kestrin.wait_exit("the window manager's close (Alt+F4)")


SCENARIOS = {"menu": scenario_menu, "close": scenario_close, "hidpi": scenario_hidpi}


def open_session(artifacts_root, scenario, slow):
    """A session whose artifacts folder, <artifacts_root>/<scenario>, starts empty; None (and
    the message) when a tool the checks need is missing."""
    artifacts = os.path.join(artifacts_root, scenario)
    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(artifacts)
    session = Session(artifacts, slow)
    missing = session.missing_tools()
    if missing:
        log("FAILED: these tools are missing: %s (scripts/setup installs them)"
            % ", ".join(missing))
        session.stop_all()
        return None
    return session


def run_scenario(name, session, kestrin, scenario, keep, cleanup=None):
    """Runs scenario(timings) (display, window manager, program and checks) and reports it: the
    timings, then PASSED, or FAILED with screenshots of the window and the screen, the timeline
    and the program's output. The artifacts of a passing run go unless `keep`. Everything
    started is ended however the run ends, then cleanup() runs. Returns the exit status."""
    # A timeout or Ctrl-C still ends everything we started.
    def stop(signum, frame):
        raise KeyboardInterrupt("signal %d" % signum)
    signal.signal(signal.SIGTERM, stop)

    timings = {}
    passed = False
    try:
        scenario(timings)
        passed = True
    except Failure as failure:
        log("FAILED (%s): %s" % (name, failure))
        try:
            if kestrin.window and kestrin.process and kestrin.process.poll() is None:
                session.screenshot(kestrin.window, "at-failure")
                session.screen_region(0, 0, 1024, 768,
                                      os.path.join(session.artifacts, "screen-at-failure.png"))
        except Failure:
            pass
    except KeyboardInterrupt as interrupt:
        log("INTERRUPTED (%s): %s" % (name, interrupt))
    finally:
        session.stop_all()
        if cleanup is not None:
            cleanup()
        with open(os.path.join(session.artifacts, "timeline.txt"), "w") as out:
            out.write("\n".join(session.timeline) + "\n")

    for label, seconds in timings.items():
        log("%-20s %6.2f s" % (label, seconds))
    if passed:
        log("PASSED (%s) in %.1f s" % (name, time.monotonic() - session.started))
        if not keep:
            shutil.rmtree(session.artifacts, ignore_errors=True)
        return 0
    log("timeline:\n  " + "\n  ".join(session.timeline))
    program_log = os.path.join(session.artifacts, "kestrin.log")
    if os.path.exists(program_log):
        with open(program_log, errors="replace") as text:
            tail = text.read()[-4000:]
        if tail.strip():
            log("kestrin's output:\n" + tail)
    log("screenshots and logs are in %s" % session.artifacts)
    return 1


def parse_options(parser):
    """Parses the command line with the options of `parser` and those every end-to-end run takes;
    --fps LOW:HIGH comes as options.fps_low and options.fps_high."""
    parser.add_argument("--artifacts", required=True, help="folder for screenshots and logs")
    parser.add_argument("--fps", default="45:70", help="accepted frame-rate range LOW:HIGH")
    parser.add_argument("--slow", action="store_true",
                        help="allow three times longer for each wait (sanitizer builds)")
    parser.add_argument("--keep", action="store_true", help="keep the artifacts of a passing run")
    options = parser.parse_args()
    try:
        options.fps_low, options.fps_high = (int(v) for v in options.fps.split(":"))
    except ValueError:
        parser.error("--fps takes LOW:HIGH, for example 45:70")
    return options


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", help="the kestrin executable")
    parser.add_argument("--scenario", choices=sorted(SCENARIOS), default="menu")
    parser.add_argument("--save-window", help="also save the framed window as this PNG")
    parser.add_argument("--snapshot", help="kestrin-snapshot, for the reference frames: hidpi "
                        "needs it; menu and close then check the client area against them too")
    options = parse_options(parser)

    if shutil.which("Xvfb") is None:
        return skip.skip_or_fail("Xvfb is not installed, so the real window cannot be shown "
                                 "(scripts/setup installs it: package xvfb)")
    if not os.access(options.program, os.X_OK):
        log("FAILED: %s is not an executable program (is kestrin built?)" % options.program)
        return 1

    session = open_session(options.artifacts, options.scenario, options.slow)
    if session is None:
        return 1
    kestrin = Kestrin(session, os.path.abspath(options.program))
    options.frames = None

    def scenario(timings):
        if options.snapshot and options.scenario in ("menu", "close"):
            options.frames = reference_frames(session, options.snapshot)
        session.start_display()
        session.start_window_manager()
        SCENARIOS[options.scenario](session, kestrin, options, timings)

    return run_scenario(options.scenario, session, kestrin, scenario, options.keep)


if __name__ == "__main__":
    sys.exit(main())
