#!/usr/bin/env python3
"""Checks scripts/setup's package groups against what the build really uses on this machine.

Each make target installs the groups scripts/setup's table gives it (scripts/setup --for). For
every file the build and its tests use (the headers, CMake packages and programs CMake found,
kept in its cache, and the tools the tests run), the Debian package that owns it (dpkg -S) must
be one of those groups' packages or a dependency of one: otherwise a fresh machine set up by that
target would lack it, however complete this machine is.

  check_groups.py --setup scripts/setup --cache BUILD/CMakeCache.txt

A file that is not on this machine cannot be attributed; it is named and passed over, except in
CI (CI=true), where setup installed every group. Exit status: 0 passed, 1 failed, 77 skipped (not
a Debian system).
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ci"))
import skip  # noqa: E402  (the one skip rule: skipped here, a failure with CI=true)

# What each target uses: (what, where). A "where" is a path, a path from a CMake cache entry
# ("{ENTRY}/file"), or a program looked up on PATH ("program:NAME").
USES = {
    "make run": [
        ("the C++ compiler", "{CMAKE_CXX_COMPILER}"),
        ("CMake", "{CMAKE_COMMAND}"),
        ("Ninja", "{CMAKE_MAKE_PROGRAM}"),
        ("Qt 6 Widgets", "{Qt6Widgets_DIR}/Qt6WidgetsConfig.cmake"),
        ("Qt's X11 platform plugin", "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so"),
        ("xcb/xcb.h", "{KESTRIN_XCB_SHM_INCLUDE_DIR}/xcb/xcb.h"),
        ("xcb/shm.h", "{KESTRIN_XCB_SHM_INCLUDE_DIR}/xcb/shm.h"),
        ("png.h (kestrin-snapshot)", "{PNG_PNG_INCLUDE_DIR}/png.h"),
        ("zlib.h (kestrin-snapshot)", "{ZLIB_INCLUDE_DIR}/zlib.h"),
        ("the resource compiler", "{KESTRIN_WINDRES}"),
        ("the resource preprocessor", "{KESTRIN_RC_PREPROCESSOR}"),
        ("the menu's Japanese font", "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf"),
    ],
    "make test": [
        ("GoogleTest", "{GTest_DIR}/GTestConfig.cmake"),
        ("Python", "/usr/bin/python3"),
        ("Xvfb", "program:Xvfb"),
        ("xauth", "program:xauth"),
        ("xdotool", "program:xdotool"),
        ("ImageMagick's import", "program:import"),
        ("openbox", "program:openbox"),
        ("xprop", "program:xprop"),
        ("xwininfo", "program:xwininfo"),
        ("desktop-file-validate", "program:desktop-file-validate"),
        ("callgrind", "program:valgrind"),
        ("dpkg-shlibdeps", "program:dpkg-shlibdeps"),
        ("file", "program:file"),
        ("lintian", "program:lintian"),
        ("node", "{KESTRIN_NODE}"),
        ("emcc", "program:emcc"),
        ("Chromium", "/usr/lib/chromium/chromium"),
        ("the arm64 cross compiler", "program:aarch64-linux-gnu-g++"),
        ("qemu for arm64", "program:qemu-aarch64-static"),
        ("the 32-bit C++ library (g++ -m32)", "/usr/lib/gcc/x86_64-linux-gnu/*/32/libstdc++.so"),
        ("Qt's wayland platform plugin",
         "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so"),
        ("qtpaths6 (where Qt's plugins are)", "program:qtpaths6"),
        ("sway", "program:sway"),
        ("swaymsg", "program:swaymsg"),
        ("grim", "program:grim"),
        ("wtype", "program:wtype"),
        ("weston", "program:weston"),
        ("mutter", "program:mutter"),
        ("kwin_wayland", "program:kwin_wayland"),
        ("KWin's Breeze frame", "/usr/lib/x86_64-linux-gnu/qt5/plugins/org.kde.kdecoration2/"
                                "breezedecoration.so"),
        ("dbus-run-session", "program:dbus-run-session"),
    ],
    "make windows": [
        ("the mingw-w64 compiler", "{KESTRIN_MINGW_CXX}"),
        ("windres", "{KESTRIN_MINGW_RC}"),
        ("wine", "program:wine"),
        ("wine64", "/usr/lib/wine/wine64"),
        ("Wine's fonts", "/usr/share/wine/fonts/tahoma.ttf"),
        ("GoogleTest's sources", "/usr/src/googletest/CMakeLists.txt"),
        ("locale-gen", "program:locale-gen"),
        ("the Japanese font the Wine prefix links",
         "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf"),
    ],
    "make web": [
        ("CMake", "{CMAKE_COMMAND}"),
        ("emcc", "program:emcc"),
        ("Chromium", "/usr/lib/chromium/chromium"),
        ("node", "program:node"),
    ],
    "make bench": [
        ("Google Benchmark", "{benchmark_DIR}/benchmarkConfig.cmake"),
        ("OSMesa", "{OSMESA_INCLUDEDIR}/GL/osmesa.h"),
        ("pkg-config", "{PKG_CONFIG_EXECUTABLE}"),
        ("callgrind", "program:valgrind"),
        ("Xvfb", "program:Xvfb"),
        ("xdotool", "program:xdotool"),
        ("openbox", "program:openbox"),
        ("sway", "program:sway"),
        ("wtype", "program:wtype"),
        ("Qt's wayland platform plugin",
         "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so"),
    ],
    "make fuzz": [
        ("clang", "program:clang"),
        ("libFuzzer", "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a"),
    ],
    "make package": [
        ("dpkg-shlibdeps", "program:dpkg-shlibdeps"),
        ("file", "program:file"),
    ],
    "make format": [("clang-format", "program:clang-format")],
}


def read_cache(path):
    entries = {}
    with open(path, encoding="utf-8", errors="replace") as cache:
        for line in cache:
            match = re.match(r"^([A-Za-z0-9_]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if match:
                entries[match.group(1)] = match.group(2)
    return entries


def resolve(where, cache):
    """The file `where` names, or (None, why not)."""
    if where.startswith("program:"):
        found = shutil.which(where[len("program:"):])
        return (found, None) if found else (None, "not on PATH")
    entry = re.match(r"^\{([A-Za-z0-9_]+)\}", where)
    if entry:
        value = cache.get(entry.group(1), "")
        if not value or value.endswith("-NOTFOUND"):
            return None, "CMake found no %s" % entry.group(1)
        where = value + where[entry.end():]
    matches = sorted(glob.glob(where))
    return (matches[-1], None) if matches else (None, "%s does not exist" % where)


def owners(paths):
    """For each file, the packages that own it, through symbolic links and alternatives: one
    dpkg -S for all of them."""
    candidates = {p: [os.path.realpath(p), p] for p in paths}
    asked = sorted({c for pair in candidates.values() for c in pair})
    done = subprocess.run(["dpkg", "-S", *asked], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    owned = {}
    for line in done.stdout.splitlines():
        if line.startswith("diversion "):
            continue
        names, _, path = line.partition(": ")
        owned.setdefault(path, set()).update(n.strip().split(":")[0] for n in names.split(","))
    return {p: owned.get(pair[0]) or owned.get(pair[1]) or set() for p, pair in candidates.items()}


def target_packages(setup, target):
    """The groups `make TARGET` installs, and their packages (scripts/setup --list --for)."""
    done = subprocess.run([setup, "--list", "--for", target], stdout=subprocess.PIPE, text=True,
                          check=True)
    groups, packages = [], set()
    for line in done.stdout.splitlines():
        group, _, names = line.partition(":")
        groups.append(group)
        packages.update(names.split())
    return groups, packages


def closure(packages):
    """The packages and everything they depend on (not what they recommend), as apt sees it."""
    done = subprocess.run(["apt-cache", "depends", "--recurse", "--no-recommends",
                           "--no-suggests", "--no-conflicts", "--no-breaks", "--no-replaces",
                           "--no-enhances", *sorted(packages)],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    names = {line.strip().strip("<>").split(":")[0] for line in done.stdout.splitlines()
             if line and not line.startswith(" ")}
    return names | packages


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--setup", required=True, help="scripts/setup")
    parser.add_argument("--cache", required=True, help="the build's CMakeCache.txt")
    options = parser.parse_args()
    if shutil.which("dpkg") is None or shutil.which("apt-cache") is None:
        return skip.skip_or_fail("not a Debian system (no dpkg or apt-cache): the groups are "
                                 "Debian's")
    in_ci = skip.in_ci()
    cache = read_cache(options.cache)
    failures, unchecked, checked = [], [], 0
    found = {}
    for target, uses in USES.items():
        for what, where in uses:
            found[(target, what)] = resolve(where, cache)
    owned = owners([path for path, _ in found.values() if path is not None])
    for target, uses in USES.items():
        groups, packages = target_packages(options.setup, target.split()[1])
        provided = closure(packages)
        for what, _ in uses:
            path, why = found[(target, what)]
            if path is None:
                unchecked.append("%s: %s (%s)" % (target, what, why))
                continue
            packages = owned[path]
            if not packages:
                failures.append("%s uses %s (%s), which no Debian package owns" % (target, what,
                                                                                  path))
            elif not packages & provided:
                failures.append("%s uses %s (%s, package %s), but none of its groups (%s) "
                                "installs it" % (target, what, path, ", ".join(sorted(packages)),
                                                 " ".join(groups)))
            checked += 1
    for line in unchecked:
        print("%s: %s" % ("FAILED" if in_ci else "not checked", line))
    for line in failures:
        print("FAILED: " + line)
    if failures or (in_ci and unchecked):
        return 1
    print("setup groups: %d files the build uses, each installed by its target's groups"
          % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
