#!/usr/bin/env python3
"""Runs the real kestrin program on a Wayland compositor started for the run (sway, weston,
mutter or KWin; see wayland.py) and checks it as a user would.

Scenarios:
  menu   the client area exactly one of kestrin-snapshot's 90 frames, twice and not the same
         frame (the cube moves); the "FPS: nn" title as the compositor has it, nn in range;
         Alt+H opening the Help menu and A choosing About, Esc closing it; Alt+"?" opening
         About again; Alt+F opening the File menu and X choosing Exit, ending with status 0.
  scale2 the compositor's output at scale 2: every client pixel a sharp 2 x 2 block, the
         blocks exactly one of the frames, twice and not the same; the title in range; File >
         Exit through the keys, status 0.

Keys go through the compositor's own input: wtype's virtual keyboard on sway, the X server's
keyboard (xdotool) on the compositors whose output is a window on an Xvfb.

Screenshots and logs of a failing run stay in the artifacts folder; a passing run removes them
unless --keep is given. Exit status: 0 passed, 1 failed, 77 skipped (the compositor or the Qt
wayland plugin is not installed; in CI, CI=true, that fails instead).
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import time

from run_kestrin import FPS_TITLE, INITIAL_TITLE, ABOUT_TITLE, BACKGROUND, CLIENT_WIDTH, \
    CLIENT_HEIGHT, log, parse_options, reference_frames, run_scenario
from wayland import COMPOSITORS, Failure, WaylandSession

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ci"))
import skip  # noqa: E402  (a missing tool: a skip, or in CI a failure)

SKY = bytes(BACKGROUND)


def background_box(shot):
    """The smallest rectangle (x, y, width, height) holding every background-coloured pixel of a
    screenshot, or None. The background lies all round the client area's edges and nowhere
    else on screen, so this is the client area."""
    width, height, data = shot
    stride = width * 3
    top = bottom = None
    left, right = width, -1
    for y in range(height):
        row = data[y * stride:(y + 1) * stride]
        start = row.find(SKY)
        while start != -1 and start % 3:
            start = row.find(SKY, start + 1)
        if start == -1:
            continue
        end = row.rfind(SKY)
        while end % 3:
            end = row.rfind(SKY, 0, end + 2)
        top = y if top is None else top
        bottom = y
        left = min(left, start // 3)
        right = max(right, end // 3)
    if top is None:
        return None
    return left, top, right - left + 1, bottom - top + 1


def crop(shot, box):
    width, _, data = shot
    x, y, w, h = box
    return b"".join(data[((y + row) * width + x) * 3:((y + row) * width + x + w) * 3]
                    for row in range(h))


def unscaled(pixels, scale, label):
    """A client area at a whole scale, one pixel per block; fails unless each block is one
    colour."""
    if scale == 1:
        return pixels
    width = CLIENT_WIDTH * scale
    out = bytearray()
    for y in range(CLIENT_HEIGHT):
        rows = [pixels[(y * scale + dy) * width * 3:(y * scale + dy + 1) * width * 3]
                for dy in range(scale)]
        for x in range(CLIENT_WIDTH):
            first = rows[0][x * scale * 3:x * scale * 3 + 3]
            for row in rows:
                if row[x * scale * 3:(x + 1) * scale * 3] != first * scale:
                    block = sorted({bytes(r[(x * scale + dx) * 3:(x * scale + dx + 1) * 3])
                                    for r in rows for dx in range(scale)})
                    raise Failure("%s: the %d x %d block of client pixel (%d, %d) is not one "
                                  "colour: %s" % (label, scale, scale, x, y, block))
            out += first
    return bytes(out)


class Run:
    """The program on one compositor: its process, the client area on screen, the titles seen,
    and the steps of the checks."""

    def __init__(self, session, compositor, program, frames, artifacts):
        self.session = session
        self.compositor = compositor
        self.program = program
        self.frames = frames
        self.artifacts = artifacts
        self.process = None
        self.window = None  # truthy while the program runs: run_scenario's failure shots
        self.box = None
        self.titles = []
        self.shots = 0
        self.last_shot = None
        self.save_screen = None  # where to copy a screenshot of the running program
        self.started = time.monotonic()

    def note(self, message):
        self.session.timeline.append("%7.3f s  %s" % (time.monotonic() - self.started, message))

    def check_alive(self):
        if self.process.poll() is not None:
            raise Failure("kestrin exited early with status %d (see kestrin.log)"
                          % self.process.returncode)

    def screenshot(self, label=None):
        """The whole output; kept as a PNG artifact when labelled."""
        shot = self.compositor.screenshot()
        self.last_shot = shot
        if label:
            self.save(shot, label)
        return shot

    def save(self, shot, label):
        self.shots += 1
        path = os.path.join(self.artifacts, "%02d-%s" % (self.shots, label))
        width, height, data = shot
        with open(path + ".ppm", "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (width, height) + data)
        self.session.run_tool(["convert", path + ".ppm", path + ".png"])
        os.remove(path + ".ppm")
        return path + ".png"

    def windows(self):
        self.check_alive()
        return self.compositor.windows(self.process.pid)

    def main_window(self):
        for window in self.windows():
            if window["title"] == INITIAL_TITLE or FPS_TITLE.match(window["title"]):
                return window
        return None

    def dialog(self):
        for window in self.windows():
            if window["title"] == ABOUT_TITLE:
                return window
        return None

    def start(self):
        self.process = self.session.spawn("kestrin", [self.program],
                                          env=self.compositor.client_env())
        self.note("started kestrin (pid %d) on %s" % (self.process.pid, self.compositor.socket))
        self.session.poll("the kestrin window to appear on %s" % self.compositor.name,
                          self.main_window, self.session.wait_scale(15))
        self.window = True
        self.note("window appeared after %.2f s" % (time.monotonic() - self.started))

    def client_picture(self, label):
        """The client area of a screenshot, one pixel per client pixel, or None while the area
        is not on screen whole yet (still mapping, or under another window)."""
        shot = self.screenshot()
        scale = self.compositor.scale
        box = self.box or background_box(shot)
        if box is None or box[2:] != (CLIENT_WIDTH * scale, CLIENT_HEIGHT * scale):
            return None
        return unscaled(crop(shot, box), scale, label), box

    def wait_frames(self, count=2):
        """Waits for `count` screenshots whose client areas are each one of the reference
        frames, no two the same: the picture is exact and the cube moves."""
        seen = []
        tries = [0]

        def next_frame():
            tries[0] += 1
            found = self.client_picture("screenshot %d" % tries[0])
            if found and found[0] in self.frames and found[0] not in seen:
                if self.box is None:
                    self.box = found[1]
                    self.note("client area at %s" % (found[1],))
                seen.append(found[0])
                self.save(self.last_shot, "frame")
                return True
            return False

        for n in range(count):
            try:
                self.session.poll("screenshot %d of the client area to equal a kestrin-snapshot "
                                  "frame" % (n + 1), next_frame, self.session.wait_scale(10),
                                  interval=0.1)
            except Failure:
                if self.last_shot:
                    self.save(self.last_shot, "no-frame")
                box = background_box(self.last_shot) if self.last_shot else None
                raise Failure("after %d screenshots, %d of them showed a client area equal to "
                              "one of kestrin-snapshot's 90 frames, %d needed (client area "
                              "found at %s, %d x %d expected)"
                              % (tries[0], len(seen), count, box,
                                 CLIENT_WIDTH * self.compositor.scale,
                                 CLIENT_HEIGHT * self.compositor.scale))
        self.note("%d screenshots were reference frames, each another (after %d)"
                  % (count, tries[0]))

    def save_screen_shot(self):
        """For the record (--save-screen): the whole output once the cube shows three faces
        (the background and three face colours in the client area), or after 5 s as it is."""
        def three_faces():
            found = self.client_picture("screen")
            if not found:
                return False
            pixels = found[0]
            return len({pixels[i:i + 3] for i in range(0, len(pixels), 3)}) >= 4

        try:
            self.session.poll("the cube to show three faces", three_faces,
                              self.session.wait_scale(5), interval=0.05)
        except Failure:
            pass
        shutil.copy(self.save(self.last_shot, "screen"), self.save_screen)
        log("saved the screen to %s" % self.save_screen)

    def read_title(self):
        window = self.main_window()
        title = window["title"] if window else None
        if title and (not self.titles or self.titles[-1] != title):
            self.titles.append(title)
            self.note("title %r" % title)
        return title

    def wait_fps(self, low, high):
        def in_range():
            title = self.read_title()
            return title and FPS_TITLE.match(title) and low <= int(title[4:]) <= high

        try:
            self.session.poll("an 'FPS: nn' title with nn from %d to %d" % (low, high), in_range,
                              self.session.wait_scale(10), interval=0.1)
        except Failure as failure:
            raise Failure("%s; titles seen: %s" % (failure, self.titles))
        log("frame rate titles on %s: %s" % (self.compositor.name, self.titles))
        if self.save_screen:
            self.save_screen_shot()

    def wait_focus(self, which, what):
        self.session.poll("the keyboard focus on %s" % what,
                          lambda: (lambda w: w and w["focused"])(which()),
                          self.session.wait_scale(5))

    def press(self, keys, held=None):
        self.note("pressing %s" % keys)
        self.compositor.press(keys, held)
        self.note("pressed %s" % keys)

    def open_about(self, keys):
        """keys (a list) open the About box; then Esc closes it, and the main window has the
        keyboard again."""
        for key in keys:
            self.press(key)
        self.session.poll("the About box (%r) after %s" % (ABOUT_TITLE, ", ".join(keys)),
                          self.dialog, self.session.wait_scale(5))
        self.note("About box open")
        self.wait_focus(self.dialog, "the About box")
        self.screenshot("about")
        self.press("Escape")
        self.session.poll("the About box to close after Esc", lambda: not self.dialog(),
                          self.session.wait_scale(5))
        self.note("About box closed")
        self.wait_focus(self.main_window, "the main window")

    def open_menu(self, keys, label):
        """Waits for the focus, presses keys and waits for the menu over the client area: its
        top rows, always background, then show the menu's pixels."""
        self.wait_focus(self.main_window, "the main window")
        scale = self.compositor.scale
        x, y, width, _ = self.box

        def shown():
            shot = self.screenshot()
            band = crop(shot, (x, y, width, 10 * scale))
            return any(band[i:i + 3] != SKY for i in range(0, len(band), 3))

        self.press(keys, lambda: self.session.poll("the %s menu to show after %s"
                                                   % (label, keys), shown,
                                                   self.session.wait_scale(5), interval=0.1))
        self.save(self.last_shot, label.lower() + "-menu")
        self.note("%s menu open" % label)

    def wait_exit(self, what):
        try:
            status = self.process.wait(timeout=self.session.wait_scale(15))
        except Exception:
            raise Failure("kestrin was still running %d s after %s"
                          % (self.session.wait_scale(15), what))
        self.window = None
        self.note("kestrin exited with status %d after %s" % (status, what))
        if status != 0:
            raise Failure("kestrin exited with status %d after %s, expected 0 (see kestrin.log)"
                          % (status, what))


def scenario_menu(run, options):
    run.start()
    run.wait_frames()
    run.wait_fps(options.fps_low, options.fps_high)
    run.open_menu("alt+h", "Help")
    run.open_about(["a"])
    run.open_about(["alt+question"])
    run.open_menu("alt+f", "File")
    run.press("x")
    run.wait_exit("choosing File > Exit with Alt+F, X")


def scenario_scale2(run, options):
    run.start()
    run.wait_frames()
    run.wait_fps(options.fps_low, options.fps_high)
    run.open_menu("alt+f", "File")
    run.press("x")
    run.wait_exit("choosing File > Exit with Alt+F, X")


SCENARIOS = {"menu": (scenario_menu, 1), "scale2": (scenario_scale2, 2)}


def wayland_plugin_missing():
    """True when Qt's platform plugin folder (as qtpaths6 or qmake6 tells it) has no wayland
    plugin (Debian package qt6-wayland); False when it has, or when neither tool is there to
    say where the folder is."""
    for argv in (["qtpaths6", "--plugin-dir"], ["qmake6", "-query", "QT_INSTALL_PLUGINS"]):
        if shutil.which(argv[0]) is None:
            continue
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=30)
        folder = done.stdout.decode(errors="replace").strip()
        if done.returncode == 0 and folder:
            return not glob.glob(os.path.join(folder, "platforms", "libqwayland-*.so"))
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", help="the kestrin executable")
    parser.add_argument("--compositor", choices=sorted(COMPOSITORS), required=True)
    parser.add_argument("--scenario", choices=sorted(SCENARIOS), default="menu")
    parser.add_argument("--snapshot", required=True,
                        help="kestrin-snapshot, for the reference frames")
    parser.add_argument("--save-screen", help="also save the whole output as this PNG, once the "
                        "title shows the frame rate and the cube three faces")
    options = parse_options(parser)
    name = "%s-%s" % (options.compositor, options.scenario)

    scenario, scale = SCENARIOS[options.scenario]
    kind = COMPOSITORS[options.compositor]
    missing = kind(None).missing()
    if wayland_plugin_missing():
        missing.append("qt6-wayland")
    if missing:
        return skip.skip_or_fail("%s cannot run: %s not installed (scripts/setup installs %s)"
                                 % (name, ", ".join(missing),
                                    "it" if len(missing) == 1 else "them"))
    if not os.access(options.program, os.X_OK):
        log("FAILED: %s is not an executable program (is kestrin built?)" % options.program)
        return 1

    artifacts = os.path.join(options.artifacts, name)
    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(artifacts)
    session = WaylandSession("kestrin-wayland-", logs=artifacts, slow=options.slow)
    session.artifacts = artifacts
    session.timeline = []
    session.started = time.monotonic()
    compositor = kind(session, scale)
    run = None

    class Program:
        """What run_scenario reads of the program: its window and process, for the failure
        screenshot."""
        window = None
        process = None

    program = Program()

    def screenshot_at_failure(window, label):
        run.save(compositor.screenshot(), label)

    def screen_region(x, y, width, height, path):
        pass  # the failure screenshot above is the whole output already

    session.screenshot = screenshot_at_failure
    session.screen_region = screen_region

    def steps(timings):
        nonlocal run
        frames = reference_frames(session, options.snapshot)
        compositor.start()
        session.timeline.append("%s up on %s" % (compositor.name, compositor.socket))
        run = Run(session, compositor, os.path.abspath(options.program), frames, artifacts)
        run.started = session.started
        run.save_screen = options.save_screen
        try:
            scenario(run, options)
        finally:
            program.window = run.window
            program.process = run.process
        timings["run"] = time.monotonic() - session.started

    return run_scenario(name, session, program, steps, options.keep)


if __name__ == "__main__":
    sys.exit(main())
