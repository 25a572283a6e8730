#!/usr/bin/env python3
"""Measures the real kestrin program as it runs: the CPU it uses and the pacing of its frames.

Usage: running_program.py [build-dir] [--seconds S] [--json] [--on x11|sway]

Starts Xvfb on a display of its own (-displayfd, so parallel runs never collide) with openbox
when it is installed, then build-dir/app/kestrin on it. Once the window shows "FPS: nn" and has
run for two seconds, it watches for S seconds (default 10):
- CPU: the process's utime + stime (every thread) over the window, as a share of one core;
- pacing: the X server's damage reports on the window, one per present (reports closer than 2 ms
  together are one present), and the intervals between them: median and 99th percentile;
- the title at the end, the program's own frames-per-second count;
- wake-ups: context switches of the program's threads a second, and how many of them are not
  the main thread's (Qt's X event reader, woken by whatever the X server sends);
- the floor: what a process that only sleeps 1 ms at a time uses on this machine, the cost of
  the wake-ups alone that a loop polling with 1 ms sleeps cannot avoid.
With --on sway the program is instead a Wayland client of headless sway (tests/e2e/wayland.py),
the same figures read the same way but for two: the presents are the commits of a new buffer to
the client area's surface that sway logs of the protocol, and the title is the one sway's IPC
gives. Then it closes the program (SIGTERM) and the display. With --json the figures are
printed as one JSON object (for scripts/bench), else as lines of text. Exit status: 0
measured, 1 failed, 77 skipped (no Xvfb or X libraries, or for sway no sway, grim or wtype, on
this machine).
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import time

# The X display of the end-to-end test, found from here whatever folder this is started from.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from xsession import Failure, XSession, die_with_parent  # noqa: E402
from wayland import Sway, WaylandSession  # noqa: E402

SKIP = 77
SAME_PRESENT = 0.002  # damage reports closer than this belong to one present


class Skip(Exception):
    """Something this machine lacks; the message says what."""


class XDamage:
    """Damage reports on one window, through libX11 and libXdamage (ctypes: no X headers needed)."""

    EVENT_SIZE = 192  # sizeof(XEvent) on 64-bit systems

    def __init__(self, display_name):
        x11 = ctypes.util.find_library("X11")
        damage = ctypes.util.find_library("Xdamage")
        if not x11 or not damage:
            raise Skip("libX11 or libXdamage is not installed")
        self.x = ctypes.CDLL(x11)
        self.d = ctypes.CDLL(damage)
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int)]
        self.d.XDamageCreate.restype = ctypes.c_ulong
        self.d.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.display = self.x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise Failure(f"cannot open the X display {display_name}")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.d.XDamageQueryExtension(self.display, ctypes.byref(event_base),
                                            ctypes.byref(error_base)):
            raise Failure("the X server has no DAMAGE extension")
        self.notify = event_base.value  # XDamageNotify is the extension's event 0
        self.fd = self.x.XConnectionNumber(self.display)
        self.event = ctypes.create_string_buffer(self.EVENT_SIZE)

    def watch(self, window):
        self.d.XDamageCreate(self.display, window, 0)  # XDamageReportRawRectangles
        self.x.XFlush(self.display)

    def presents(self, seconds):
        """Arrival times of damage reports over the next seconds, merged into presents."""
        times = []
        deadline = time.monotonic() + seconds
        while True:
            while self.x.XPending(self.display):
                self.x.XNextEvent(self.display, self.event)
                kind = ctypes.c_int.from_buffer(self.event).value
                if kind == self.notify:
                    now = time.monotonic()
                    if not times or now - times[-1] > SAME_PRESENT:
                        times.append(now)
            left = deadline - time.monotonic()
            if left <= 0:
                return times
            select.select([self.fd], [], [], left)

    def close(self):
        self.x.XCloseDisplay(self.display)


def cpu_seconds(pid):
    """(utime, stime) of every thread of pid, in seconds."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / ticks, int(fields[12]) / ticks  # fields 14 and 15 of the line


def sleep_floor(build_dir, seconds):
    """The share of one core that sleeping 1 ms at a time, and nothing else, takes here: the
    floor under a program whose loop polls with 1 ms sleeps (bench/sleep_floor.cpp)."""
    program = os.path.join(build_dir, "bench", "kestrin_sleep_floor")
    if not os.access(program, os.X_OK):
        return None
    started = time.monotonic()
    child = subprocess.Popen([program, str(seconds)], preexec_fn=die_with_parent)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - started
    if status != 0:
        raise Failure(f"{program} failed (status {status})")
    return (usage.ru_utime + usage.ru_stime) / elapsed * 100.0


def percentile(values, share):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(share * (len(ordered) - 1)))))
    return ordered[index]


class Session(XSession):
    """The display (xsession.XSession, its logs in the temporary folder) and the program's window."""

    def __init__(self):
        super().__init__("kestrin-running-")

    def start_display(self):
        super().start_display()
        openbox = shutil.which("openbox")
        if openbox and shutil.which("xprop"):
            # The window manager must be ready first: one that starts after the window is
            # mapped takes it over with an unmap and map of its own.
            self.start_window_manager(openbox)

    def find_window(self, program, seconds):
        """The id of the program's window once its title shows the frame count."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if program.poll() is not None:
                raise Failure(f"kestrin exited with status {program.returncode} before its "
                              f"window showed: {self.log_tail('kestrin')}")
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^FPS:"],
                                   env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            ids = found.stdout.split()
            if ids:
                return int(ids[0])
            time.sleep(0.1)
        raise Failure(f"no window titled 'FPS: nn' within {seconds} s")

    def title(self, window):
        done = subprocess.run(["xdotool", "getwindowname", str(window)], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return done.stdout.strip()


def thread_switches(pid):
    """{thread id: voluntary + involuntary context switches so far} of every thread of pid: each
    is a wake-up of that thread (after a sleep, a wait, or being put aside)."""
    switches = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status", encoding="ascii") as f:
                counts = [int(line.split()[1]) for line in f
                          if line.startswith(("voluntary_ctxt_switches",
                                              "nonvoluntary_ctxt_switches"))]
        except OSError:
            continue  # the thread ended meanwhile
        switches[int(tid)] = sum(counts)
    return switches


def figures(build_dir, seconds, elapsed, cpu0, cpu1, switches0, switches1, presents, title,
            main_thread):
    """The row's figures from what was read before and after the watched window."""
    if len(presents) < 3:
        raise Failure(f"only {len(presents)} presents seen in {seconds} s")
    intervals = [(b - a) * 1000.0 for a, b in zip(presents, presents[1:])]
    fps = None
    if title.startswith("FPS:"):
        try:
            fps = int(title[4:])
        except ValueError:
            fps = None
    woken = {tid: count - switches0.get(tid, 0) for tid, count in switches1.items()}
    floor = sleep_floor(build_dir, min(seconds, 5.0))
    (user0, system0), (user1, system1) = cpu0, cpu1
    return {"cpu_percent": (user1 - user0 + system1 - system0) / elapsed * 100.0,
            "user_percent": (user1 - user0) / elapsed * 100.0,
            "system_percent": (system1 - system0) / elapsed * 100.0,
            "sleep_floor_percent": floor, "seconds": elapsed, "presents": len(presents),
            "interval_median_ms": statistics.median(intervals),
            "interval_p99_ms": percentile(intervals, 0.99), "title": title, "title_fps": fps,
            "wakeups_per_second": sum(woken.values()) / elapsed,
            "other_thread_wakeups_per_second":
                sum(n for tid, n in woken.items() if tid != main_thread) / elapsed}


def measure(build_dir, seconds):
    program_path = os.path.join(build_dir, "app", "kestrin")
    if not os.access(program_path, os.X_OK):
        raise Failure(f"{program_path} is not built")
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} is not installed")
    session = Session()
    try:
        session.start_display()
        damage = XDamage(session.display)
        program = session.spawn("kestrin", [program_path], session.env)
        window = session.find_window(program, 20)
        damage.watch(window)
        damage.presents(2.0)  # settle: the first second's title, caches warm
        cpu0 = cpu_seconds(program.pid)
        switches0 = thread_switches(program.pid)
        started = time.monotonic()
        presents = damage.presents(seconds)
        elapsed = time.monotonic() - started
        cpu1 = cpu_seconds(program.pid)
        switches1 = thread_switches(program.pid)
        title = session.title(window)
        damage.close()
        if program.poll() is not None:
            raise Failure(f"kestrin exited with status {program.returncode} while measured")
    finally:
        session.stop_all()
    return figures(build_dir, seconds, elapsed, cpu0, cpu1, switches0, switches1, presents,
                   title, program.pid)


def measure_sway(build_dir, seconds):
    """As measure, with the program a Wayland client of headless sway (Qt's wayland plugin).
    The presents are the commits of a new buffer that sway logs of the protocol; the title is
    the one sway's IPC gives."""
    program_path = os.path.join(build_dir, "app", "kestrin")
    if not os.access(program_path, os.X_OK):
        raise Failure(f"{program_path} is not built")
    session = WaylandSession("kestrin-running-sway-")
    sway = Sway(session, protocol=True)
    # grim and ImageMagick take the tests' screenshots; here only sway and its keyboard run.
    missing = sorted({package for program, package in Sway.needs.items()
                      if program in ("sway", "swaymsg", "wtype") and shutil.which(program) is None})
    if missing:
        session.stop_all()
        raise Skip(f"not installed: {', '.join(missing)}")
    try:
        sway.start()
        program = session.spawn("kestrin", [program_path], env=sway.client_env())

        def title():
            if program.poll() is not None:
                raise Failure(f"kestrin exited with status {program.returncode}: "
                              f"{session.log_tail('kestrin')}")
            names = [w["title"] for w in sway.windows(program.pid)]
            return next((name for name in names if name.startswith("FPS:")), None)

        session.poll("a window titled 'FPS: nn' on sway", title, 20, interval=0.1)
        time.sleep(2.0)  # settle, as on X11: the first second's title, caches warm
        sway.protocol.read()
        sway.protocol.presents.clear()
        cpu0 = cpu_seconds(program.pid)
        switches0 = thread_switches(program.pid)
        started = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - started
        cpu1 = cpu_seconds(program.pid)
        switches1 = thread_switches(program.pid)
        sway.protocol.read()
        final_title = title()
        if program.poll() is not None:
            raise Failure(f"kestrin exited with status {program.returncode} while measured")
    finally:
        session.stop_all()
    # The surface with the most new buffers is the client area's; the menu bar's and the
    # frame's change only now and then.
    counts = {}
    for _, surface in sway.protocol.presents:
        counts[surface] = counts.get(surface, 0) + 1
    picture = max(counts, key=counts.get) if counts else None
    presents = [stamp for stamp, surface in sway.protocol.presents if surface == picture]
    return figures(build_dir, seconds, elapsed, cpu0, cpu1, switches0, switches1, presents,
                   final_title, program.pid)


def fmt_percent(value):
    return "not measured" if value is None else f"{value:.2f}"


def main(argv):
    parser = argparse.ArgumentParser(prog="running_program.py", description=__doc__.split("\n")[0])
    parser.add_argument("build_dir", nargs="?", default=None)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--on", choices=("x11", "sway"), default="x11",
                        help="the window system: Xvfb (default) or headless sway (Wayland)")
    args = parser.parse_args(argv)
    if args.seconds <= 1:
        parser.error("--seconds must be above 1")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build_dir = os.path.abspath(args.build_dir or os.path.join(root, "build", "release"))
    try:
        result = (measure_sway if args.on == "sway" else measure)(build_dir, args.seconds)
    except Skip as e:
        print(f"running program: skipped: {e}", file=sys.stderr)
        return SKIP
    except Failure as e:
        print(f"running program: {e}", file=sys.stderr)
        return 1
    if args.json:
        print(json.dumps(result))
    else:
        print(f"CPU {result['cpu_percent']:.2f} % of one core over {result['seconds']:.1f} s "
              f"(user {result['user_percent']:.2f}, system {result['system_percent']:.2f}; "
              f"1 ms sleeps alone {fmt_percent(result['sleep_floor_percent'])}); "
              f"{result['presents']} presents, intervals median {result['interval_median_ms']:.2f}"
              f" ms, p99 {result['interval_p99_ms']:.2f} ms; title '{result['title']}'; "
              f"{result['wakeups_per_second']:.0f} thread wake-ups a second "
              f"({result['other_thread_wakeups_per_second']:.0f} outside the main thread)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
