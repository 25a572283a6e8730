#!/usr/bin/env python3
"""Runs the Windows build under Wine: a fresh prefix, the suites, and the program as a user would.

Commands (all take --prefix, the Wine prefix folder inside the build folder):
  prefix    make a fresh prefix (the old one removed), crash dialog off, server kept running
  suite     run one test program of the Windows build in it, without a display
  e2e       the scenario of the Linux end-to-end test on kestrin.exe under Xvfb and openbox, with
            LANG=ja_JP.UTF-8 (--lang), the client picture one of kestrin-snapshot's 90 frames;
            --scenario error-box runs windows_surface_error.exe for the renderer's error box.
            --scenario look only takes screenshots for a person (--lang en_US.UTF-8 shows what
            another code page does to the texts). Outside a Japanese locale the menu fonts are
            linked to VL Gothic first, as a Western Windows links them to its CJK fonts
  stop      end the prefix's server and remove the prefix

Exit status: 0 passed, 1 failed, 77 skipped (no Wine or Xvfb here). With CI=true a missing tool
fails instead (tests/ci/skip.py).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ci"))
import run_kestrin as e2e  # noqa: E402  (the Linux end-to-end test's session and checks)
import skip  # noqa: E402  (a missing tool: a skip, or in CI a failure)

JAPANESE_LOCALE = "ja_JP.UTF-8"
# A crash must end the run at once with a failure, never wait on a dialog nobody closes.
CRASH_DIALOG_KEY = r"HKCU\Software\Wine\WineDbg"
# A Western Windows draws the Japanese menu texts through font linking: a glyph its menu font
# (Tahoma, behind "MS Shell Dlg") lacks comes from a CJK font. A Wine prefix has no such link
# outside a CJK locale, so each run in another locale links these faces to VL Gothic
# (fonts-vlgothic) first. Wine rewrites the links whenever a prefix starts under another code
# page (a Japanese run), so they are set under the run's own locale, just before it. Wine knows a
# font by its file name, and fontconfig lists VL Gothic under either name.
FONT_LINK_KEY = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink"
FONT_LINK_FACES = ("Tahoma", "MS Shell Dlg", "Microsoft Sans Serif")
FONT_LINK_TARGET = r"VL-Gothic-Regular.ttf,VL Gothic\0fonts-japanese-gothic.ttf,VL Gothic"
FONT_LINK_FILE = "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf"
# The caption of the renderer's error box: "レンダラーの初期化に失敗".
ERROR_CAPTION = "\u30ec\u30f3\u30c0\u30e9\u30fc\u306e\u521d\u671f\u5316\u306b\u5931\u6557"
# Its text, three lines.
ERROR_TEXT = ("オフスクリーン関連の生成に失敗しました。\n"
              "これ以上の続行は無理です。（ｊ－ｊ\n"
              "申し訳ないですが、強制終了します。")
# Beside windows_surface_error.exe: prints the texts of the message boxes on the screen.
BOX_READER = "windows_read_message_box.exe"


def log(message):
    print(message, flush=True)


def wine_missing():
    """None when Wine is usable; otherwise the exit status after saying what is missing."""
    missing = [tool for tool in ("wine", "wineserver", "wineboot") if shutil.which(tool) is None]
    if not missing:
        return None
    return skip.skip_or_fail("%s not found: the Windows build cannot run here (scripts/setup "
                             "installs the wine and wine64 packages)" % ", ".join(missing))


def wine_env(prefix, base=None):
    env = dict(os.environ if base is None else base)
    env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEARCH": "win64",
                # No "install Mono / Gecko" prompts: the demo needs neither.
                "WINEDLLOVERRIDES": "mscoree,mshtml="})
    return env


def run(argv, env, timeout, what):
    """Runs a Wine tool to its end. Its output goes to a file, not a pipe: the Wine server it may
    start inherits the output and outlives it, and a pipe would stay open until the server ends."""
    with tempfile.TemporaryFile() as out:
        try:
            status = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            raise e2e.Failure("%s did not finish within %d s" % (what, timeout))
        out.seek(0)
        text = out.read().decode(errors="replace")
    if status != 0:
        raise e2e.Failure("%s failed with status %d:\n%s" % (what, status, text))
    return text


def stop_server(prefix):
    if os.path.isdir(prefix):
        subprocess.run(["wineserver", "-k"], env=wine_env(prefix), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        subprocess.run(["wineserver", "-w"], env=wine_env(prefix), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def command_prefix(options):
    started = time.monotonic()
    stop_server(options.prefix)
    shutil.rmtree(options.prefix, ignore_errors=True)
    os.makedirs(os.path.dirname(options.prefix), exist_ok=True)
    env = wine_env(options.prefix)
    env.pop("DISPLAY", None)
    os.makedirs(options.prefix)
    # A server that stays up: the suites then start in a fraction of a second instead of three.
    run(["wineserver", "-p"], env, 30, "starting the Wine server")
    run(["wineboot", "--init"], env, 120, "wineboot --init")
    run(["wine", "reg", "add", CRASH_DIALOG_KEY, "/v", "ShowCrashDialog", "/t", "REG_DWORD",
         "/d", "0", "/f"], env, 60, "turning the crash dialog off")
    log("fresh Wine prefix %s in %.1f s" % (options.prefix, time.monotonic() - started))
    return 0


def link_fonts(env):
    """Links the menu's fonts to VL Gothic in the prefix, under env's locale."""
    if not os.path.isfile(FONT_LINK_FILE):
        raise e2e.Failure("%s is missing: the Japanese menu texts would show as boxes outside a "
                          "Japanese locale (scripts/setup installs fonts-vlgothic)"
                          % FONT_LINK_FILE)
    for face in FONT_LINK_FACES:
        run(["wine", "reg", "add", FONT_LINK_KEY, "/v", face, "/t", "REG_MULTI_SZ", "/d",
             FONT_LINK_TARGET, "/f"], env, 60, "linking %s to VL Gothic" % face)


def command_suite(options):
    if not os.path.isfile(options.program):
        log("FAILED: %s does not exist (is the Windows build built? make windows)"
            % options.program)
        return 1
    env = wine_env(options.prefix)
    env.pop("DISPLAY", None)  # drawing goes to DIB sections in memory; no window is needed
    env["GTEST_BRIEF"] = "1"  # failures only: the passing cases of a suite are not news
    argv = ["wine", options.program]
    started = time.monotonic()
    try:
        status = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                                timeout=options.timeout).returncode
    except subprocess.TimeoutExpired:
        log("FAILED: %s did not finish within %d s" % (options.program, options.timeout))
        return 1
    log("%s: status %d after %.2f s" % (os.path.basename(options.program), status,
                                        time.monotonic() - started))
    return 0 if status == 0 else 1


def command_stop(options):
    stop_server(options.prefix)
    shutil.rmtree(options.prefix, ignore_errors=True)
    return 0


# ---- the program under Wine --------------------------------------------------------------------

def menu_bar_glyphs(shot):
    """The menu bar of a window screenshot (the rows above the client area) cut into glyphs: runs
    of columns holding dark pixels, each as its bitmap."""
    width, height, data = shot
    rows = height - e2e.CLIENT_HEIGHT

    def dark(x, y):
        i = (y * width + x) * 3
        return data[i] + data[i + 1] + data[i + 2] < 3 * 128

    inked = [any(dark(x, y) for y in range(rows)) for x in range(width)]
    glyphs = []
    x = 0
    while x < width:
        if not inked[x]:
            x += 1
            continue
        start = x
        while x < width and inked[x]:
            x += 1
        glyphs.append(tuple(tuple(dark(c, y) for c in range(start, x)) for y in range(rows)))
    return glyphs


def check_menu_glyphs(shot):
    """The menu bar reads "ファイル(F) ヘルプ(H)" in real glyphs. A font without them draws
    each of the seven Japanese characters as the same empty box; real glyphs never repeat so."""
    glyphs = menu_bar_glyphs(shot)
    if len(glyphs) < 10:
        raise e2e.Failure("the menu bar shows %d glyphs, expected the 13 characters of "
                          "\"ファイル(F) ヘルプ(H)\"" % len(glyphs))
    wide = [g for g in glyphs if len(g[0]) > 3]
    repeats = max((wide.count(g) for g in wide), default=0)
    if repeats > 2:
        raise e2e.Failure("%d of the menu bar's glyphs are one and the same picture: its "
                          "Japanese characters show as boxes (no font with their glyphs is "
                          "linked)" % repeats)


class WineKestrin(e2e.Kestrin):
    """kestrin.exe started through wine; every check of the Linux test applies as it is, and its
    menu bar must show the Japanese glyphs whatever the code page."""

    launcher = ["wine"]
    appear_seconds = 30

    def start(self):
        super().start()
        check_menu_glyphs(self.first_picture())
        self.session.note("the menu bar shows its glyphs")


def command_e2e(options):
    if not os.path.isfile(options.program):
        log("FAILED: %s does not exist (is the Windows build built? make windows)"
            % options.program)
        return 1
    if shutil.which("Xvfb") is None:
        return skip.skip_or_fail("Xvfb is not installed (scripts/setup installs it: package xvfb)")
    locales = subprocess.run(["locale", "-a"], stdout=subprocess.PIPE).stdout.decode().lower()
    if options.lang.lower().replace("utf-8", "utf8") not in locales.split():
        log("FAILED: the locale %s is not generated, so Wine would silently use code page 1252 "
            "(scripts/setup generates it)" % options.lang)
        return 1

    session = e2e.open_session(options.artifacts, options.scenario, slow=False)
    if session is None:
        return 1
    kestrin = WineKestrin(session, os.path.abspath(options.program))

    def scenario(timings):
        # The suites' server runs without a display; this run gets its own, on this display.
        stop_server(options.prefix)
        if options.snapshot and options.scenario in ("menu", "close"):
            options.frames = e2e.reference_frames(session, options.snapshot)
        session.start_display()
        env = wine_env(options.prefix, session.env)
        env.pop("LC_ALL", None)
        env.update({"LANG": options.lang, "LC_ALL": options.lang})
        session.env = env
        if not options.lang.lower().startswith("ja_"):
            link_fonts(env)
        session.start_window_manager()
        if options.scenario in WINE_SCENARIOS:
            WINE_SCENARIOS[options.scenario](session, kestrin, options, timings)
        else:
            e2e.SCENARIOS[options.scenario](session, kestrin, options, timings)

    return e2e.run_scenario(options.scenario, session, kestrin, scenario, options.keep,
                            cleanup=lambda: stop_server(options.prefix))


def scenario_error_box(session, kestrin, options, timings):
    """The program is windows_surface_error.exe: its renderer's error box must come up with its
    Japanese caption and text whatever the code page, close on Enter, and the program then exit
    0."""
    kestrin.launched = time.monotonic()
    kestrin.process = session.spawn("kestrin", ["wine", kestrin.program])

    def error_box():
        kestrin.check_alive()
        for window in session.visible_windows(kestrin.process.pid):
            if session.title(window) == ERROR_CAPTION:
                return window
        return None

    try:
        box = session.poll("the error box titled %r" % ERROR_CAPTION, error_box, 30)
    except e2e.Failure:
        titles = [session.title(w) for w in session.visible_windows(kestrin.process.pid)]
        raise e2e.Failure("no window titled %r; the program's windows are titled %r"
                          % (ERROR_CAPTION, titles))
    timings["error box"] = time.monotonic() - kestrin.launched
    session.screenshot(box, "error-box")
    # Its texts as the system holds them, read from its window by a program of the same build.
    reader = os.path.join(os.path.dirname(kestrin.program), BOX_READER)
    lines = run(["wine", reader], session.env, 30, BOX_READER).replace("\r", "").splitlines()
    session.note("the box reads %r" % lines)
    wanted = ["caption: " + ERROR_CAPTION, "text: " + ERROR_TEXT.replace("\n", "\\n")]
    if any(line not in lines for line in wanted):
        raise e2e.Failure("the error box does not read %r / %r; its window holds %r"
                          % (ERROR_CAPTION, ERROR_TEXT, lines))
    session.key(box, "Return")
    kestrin.wait_exit("closing the error box with Enter")


def scenario_look(session, kestrin, options, timings):
    """Screenshots for a person to look at, in the artifacts folder: the framed window
    (window.png), the same with the File menu open (file-menu.png), and the whole screen with the
    About box (about.png). docs/windows.png is file-menu.png."""
    kestrin.start()
    kestrin.wait_fps(options.fps_low, options.fps_high)
    x, y, width, height = session.geometry(kestrin.window)
    extents = session.run_tool(["xprop", "-id", str(kestrin.window), "_NET_FRAME_EXTENTS"],
                               check=False)
    match = e2e.re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", extents)
    left, right, top, bottom = (int(v) for v in match.groups()) if match else (0, 0, 0, 0)
    frame = (x - left, y - top, width + left + right, height + top + bottom)
    session.screen_region(*frame, os.path.join(options.artifacts, "window.png"))
    before = set(session.visible_windows(kestrin.process.pid))
    session.key(kestrin.window, "alt+f")
    session.poll("the File menu", lambda: set(session.visible_windows(kestrin.process.pid))
                 - before, 5)
    time.sleep(0.5)
    # The File menu opens inside the window's frame.
    session.screen_region(*frame, os.path.join(options.artifacts, "file-menu.png"))
    session.run_tool(["xdotool", "key", "Escape", "Escape"])
    time.sleep(0.3)
    # Found as the new window rather than by its title, which another code page may garble.
    before = set(session.visible_windows(kestrin.process.pid))
    session.key(kestrin.window, "alt+question")
    dialog = session.poll("the About box", lambda: next(iter(
        set(session.visible_windows(kestrin.process.pid)) - before), None), 5)
    time.sleep(0.5)
    session.screen_region(0, 0, 1024, 768, os.path.join(options.artifacts, "about.png"))
    kestrin.close_about(dialog, "Escape")
    session.key(kestrin.window, "alt+F4")
    kestrin.wait_exit("Alt+F4")


WINE_SCENARIOS = {"look": scenario_look, "error-box": scenario_error_box}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=["prefix", "suite", "e2e", "stop"])
    parser.add_argument("--prefix", required=True, help="the Wine prefix folder")
    parser.add_argument("program", nargs="?", help="the .exe to run (suite, e2e)")
    parser.add_argument("--timeout", type=int, default=60, help="seconds a suite may take")
    parser.add_argument("--scenario", choices=["menu", "close"] + sorted(WINE_SCENARIOS),
                        default="menu")
    parser.add_argument("--snapshot", help="kestrin-snapshot, whose frames the window must show")
    parser.add_argument("--artifacts", default=tempfile.gettempdir(),
                        help="folder for screenshots and logs")
    parser.add_argument("--fps", default="45:70", help="accepted frame-rate range LOW:HIGH")
    parser.add_argument("--lang", default=JAPANESE_LOCALE, help="the locale Wine runs in")
    parser.add_argument("--keep", action="store_true", help="keep the artifacts of a passing run")
    parser.add_argument("--save-window", help="also save the framed window as this PNG")
    options = parser.parse_intermixed_args()
    options.fps_low, options.fps_high = (int(v) for v in options.fps.split(":"))
    options.prefix = os.path.abspath(options.prefix)
    options.frames = None
    if options.command in ("suite", "e2e") and not options.program:
        parser.error("%s needs the program to run" % options.command)

    status = wine_missing()
    if status is not None:
        return status
    try:
        return {"prefix": command_prefix, "suite": command_suite, "e2e": command_e2e,
                "stop": command_stop}[options.command](options)
    except e2e.Failure as failure:
        log("FAILED (%s): %s" % (options.command, failure))
        return 1


if __name__ == "__main__":
    sys.exit(main())
