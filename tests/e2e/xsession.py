"""An X display of one's own for running a program as a user would: Xvfb on a display it picks
itself (-displayfd, so parallel runs never collide), openbox on it, and the processes started
there, each with its log.

Shared by the end-to-end test (run_kestrin.py, beside this file), its run under Wine
(tests/windows/run_wine.py) and the running-program benchmark (bench/running_program.py); those
outside this folder put it on sys.path from their own location, so it is found whatever folder
ctest, scripts/bench or CI starts them from.
"""

import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time


class Failure(Exception):
    """A check failed or a step did not happen; the message says what was expected and found."""


def find_tool(*names):
    """The first of the programs `names` on PATH, as a path, or None."""
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


PPM_HEADER = re.compile(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s")


def _ppm_at(data, start):
    """The 8-bit binary PPM at data[start:] as (width, height, RGB bytes), and where it ends."""
    match = PPM_HEADER.match(data, start)
    if not match or match.group(3) != b"255":
        raise Failure("screenshot is not an 8-bit PPM")
    width, height = int(match.group(1)), int(match.group(2))
    end = match.end() + width * height * 3
    if end > len(data):
        raise Failure("screenshot is truncated")
    return (width, height, data[match.end():end]), end


def parse_ppm(data):
    """A screenshot as an 8-bit binary PPM: (width, height, its RGB bytes)."""
    return _ppm_at(data, 0)[0]


def read_ppms(data):
    """Every picture of a stream of binary PPMs (what convert writes for several inputs)."""
    images, start = [], 0
    while start < len(data):
        image, start = _ppm_at(data, start)
        images.append(image)
    return images


def die_with_parent():
    """Runs in each child before exec: it gets SIGKILL if this script dies, however it dies."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except OSError:
        pass
    os.setpgrp()  # our signals, not the terminal's


class XSession:
    """One X display with a window manager, the processes started on it and a temporary folder
    (home and runtime folders for the programs; the logs too unless `logs` names a folder)."""

    def __init__(self, prefix, logs=None, slow=False):
        self.slow = slow
        self.temporary = tempfile.mkdtemp(prefix=prefix)
        self.logs = logs or self.temporary
        self.runtime = os.path.join(self.temporary, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.home = os.path.join(self.temporary, "home")
        os.mkdir(self.home, 0o700)
        self.processes = []  # (name, Popen), in start order
        self.env = None  # for programs on the display, once it is up
        self.display = None
        self.tools = {}  # name -> path, for run_tool

    def wait_scale(self, seconds):
        return seconds * (3 if self.slow else 1)

    def spawn(self, name, argv, env=None, **kwargs):
        """Starts a process with its output in <logs>/<name>.log; env defaults to the display's."""
        out = open(os.path.join(self.logs, name + ".log"), "wb")
        process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, env=self.env if env is None else env,
                                   preexec_fn=die_with_parent, **kwargs)
        out.close()
        self.processes.append((name, process))
        return process

    def log_tail(self, name, size=1500):
        try:
            with open(os.path.join(self.logs, name + ".log"), "rb") as f:
                return f.read()[-size:].decode(errors="replace").strip()
        except OSError:
            return ""

    def log_hint(self, name):
        """Where to read what a process said: its log file when that is kept, else its tail
        (the temporary folder goes with the session)."""
        if self.logs != self.temporary:
            return " (see %s.log)" % name
        return ": " + self.log_tail(name)

    def start_display(self):
        read_end, write_end = os.pipe()
        self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                            "-nolisten", "tcp", "-noreset"], env=dict(os.environ),
                   pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        seconds = self.wait_scale(20)
        deadline = time.monotonic() + seconds
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                ready, _, _ = select.select([read_end], [], [], max(left, 0))
                if not ready:
                    raise Failure("Xvfb did not report a display within %d s%s"
                                  % (seconds, self.log_hint("xvfb")))
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise Failure("Xvfb exited before it reported a display%s"
                                  % self.log_hint("xvfb"))
                number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER",
                     "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        env.update({
            "DISPLAY": self.display,
            "XDG_RUNTIME_DIR": self.runtime,
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "QT_QPA_PLATFORM": "xcb",
            "LC_ALL": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
        })
        self.env = env

    def start_window_manager(self, openbox="openbox"):
        """Returns once openbox owns the screen: it runs its --startup command only after taking
        the screen over, and names itself on the root window. A window mapped earlier, while
        openbox is still starting, can stay unmapped or be taken over with an unmap and map."""
        ready = os.path.join(self.temporary, "openbox-ready")
        self.spawn("openbox", [openbox, "--sm-disable", "--startup", "touch " + ready])
        probe = ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]
        self.poll("the window manager to start",
                  lambda: os.path.exists(ready)
                  and "window id" in self.run_tool(probe, check=False), self.wait_scale(15))

    def run_tool(self, argv, check=True, binary=False):
        """Runs a tool on the display to its end and returns its output."""
        argv = [self.tools.get(argv[0]) or argv[0]] + list(argv[1:])
        try:
            done = subprocess.run(argv, env=self.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  timeout=self.wait_scale(15))
        except subprocess.TimeoutExpired:
            raise Failure("%s did not finish in time" % " ".join(argv))
        if check and done.returncode != 0:
            raise Failure("%s failed (%d): %s" % (" ".join(argv), done.returncode,
                                                  done.stderr.decode(errors="replace").strip()))
        return done.stdout if binary else done.stdout.decode(errors="replace")

    def poll(self, what, condition, seconds, interval=0.05):
        """Waits until condition() returns something true, and returns it."""
        deadline = time.monotonic() + seconds
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise Failure("timed out after %.1f s waiting for %s" % (seconds, what))
            time.sleep(interval)

    def stop_all(self):
        """Ends every process, the last started first, and removes the temporary folder."""
        for name, process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []
        shutil.rmtree(self.temporary, ignore_errors=True)
