#!/usr/bin/env python3
"""Installs a build into a fresh prefix and checks what it put there.

Two installs: `cmake --install --prefix` into a folder whose name has a space (the desktop entry
must still name the program correctly), and a staged one (DESTDIR) for /usr/local, as packagers
do. Each is checked for the programs, the desktop entry, the icons at every size and the install
manifest, and the installed kestrin-snapshot is run from the prefix.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys

ICON_SIZES = (16, 32, 48)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(argv, env=None):
    done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=300)
    output = done.stdout.decode(errors="replace")
    if done.returncode != 0:
        raise Failure("%s failed (%d):\n%s" % (" ".join(argv), done.returncode, output))
    return output


def desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    keys = {}
    group = None
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
                continue
            check("=" in line, "%s:%d: not a key=value line: %r" % (path, number, line))
            key, value = line.split("=", 1)
            if group == "[Desktop Entry]":
                check(key not in keys, "%s: key %s given twice" % (path, key))
                keys[key] = value
    return keys


def unescape_string(value):
    """Undoes the escapes of a desktop entry string value (\\s, \\n, \\t, \\r, \\\\)."""
    out = []
    i = 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1],
                                                                                 value[i:i + 2]))
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def exec_program(value):
    """The program an Exec value starts, as the desktop entry format reads it: words split at
    spaces; a word may be double-quoted, and inside the quotes a backslash escapes '"', '`', '$'
    and '\\'; '%%' is a literal '%'."""
    text = unescape_string(value)
    word = []
    i = 0
    quoted = False
    while i < len(text):
        c = text[i]
        if c == "%":
            check(text[i + 1:i + 2] == "%", "Exec has a field code where the program path is")
            word.append("%")
            i += 2
            continue
        if quoted and c == "\\" and text[i + 1:i + 2] in ('"', "`", "$", "\\"):
            word.append(text[i + 1])
            i += 2
            continue
        if c == '"':
            quoted = not quoted
        elif c == " " and not quoted:
            break
        else:
            word.append(c)
        i += 1
    check(not quoted, "Exec has an unclosed quote")
    check(word, "Exec is empty")
    return "".join(word)


def png_size(path):
    with open(path, "rb") as data:
        head = data.read(33)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG file" % path)
    check(head[12:16] == b"IHDR", "%s has no PNG header" % path)
    width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, depth, colour


def check_tree(root, prefix, has_app, manifest, icon_pixels):
    """root: where the files are now; prefix: where they will be used from."""
    bindir = os.path.join(root, "bin")
    programs = ["kestrin-snapshot"] + (["kestrin"] if has_app else [])
    for name in programs:
        path = os.path.join(bindir, name)
        check(os.path.isfile(path) and os.access(path, os.X_OK), "%s is not installed" % path)
    check(not os.path.exists(os.path.join(bindir, "kestrin-icons")),
          "the build-time icon writer was installed")

    # The manifest names each file where it will be used (without DESTDIR).
    with open(manifest, encoding="utf-8") as text:
        installed = {line.strip() for line in text if line.strip()}

    if not has_app:
        return
    entry_path = os.path.join(root, "share", "applications", "kestrin.desktop")
    check(os.path.isfile(entry_path), "%s is not installed" % entry_path)
    listed = lambda path: os.path.join(prefix, os.path.relpath(path, root)) in installed
    check(listed(entry_path), "the install manifest does not list %s" % entry_path)
    entry = desktop_entry(entry_path)
    for key, expected in (("Type", "Application"), ("Name", "kestrin"), ("Icon", "kestrin"),
                          ("Terminal", "false"), ("StartupWMClass", "kestrin")):
        check(entry.get(key) == expected, "%s: %s is %r, expected %r"
              % (entry_path, key, entry.get(key), expected))
    check(entry.get("Categories", "").endswith(";"), "Categories must end with ';'")
    program = exec_program(entry.get("Exec", ""))
    expected_program = os.path.join(prefix, "bin", "kestrin")
    check(program == expected_program, "Exec starts %r, expected the installed %r"
          % (program, expected_program))

    validator = shutil.which("desktop-file-validate")
    if validator:
        run([validator, entry_path])

    for size in ICON_SIZES:
        icon = os.path.join(root, "share", "icons", "hicolor", "%dx%d" % (size, size), "apps",
                            "kestrin.png")
        check(os.path.isfile(icon), "%s is not installed" % icon)
        check(listed(icon), "the install manifest does not list %s" % icon)
        width, height, depth, colour = png_size(icon)
        check((width, height) == (size, size), "%s is %d x %d, expected %d x %d"
              % (icon, width, height, size, size))
        check((depth, colour) == (8, 6), "%s is not 8-bit RGBA (depth %d, colour type %d)"
              % (icon, depth, colour))
    # Their pixels are the icon resource's, as the window shows it.
    hicolor = os.path.join(root, "share", "icons", "hicolor")
    run([icon_pixels, hicolor] + [str(size) for size in ICON_SIZES])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="the build folder to install from")
    parser.add_argument("work", help="a scratch folder for the installs (emptied first)")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--has-app", action="store_true", help="the build has the kestrin program")
    parser.add_argument("--icon-pixels", required=True,
                        help="the program that compares installed icons with the icon resource")
    options = parser.parse_args()

    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    try:
        # 1. A plain install into a prefix with a space in its name.
        prefix = os.path.join(os.path.abspath(options.work), "prefix with space")
        run([options.cmake, "--install", options.build, "--prefix", prefix])
        check_tree(prefix, prefix, options.has_app,
                   os.path.join(options.build, "install_manifest.txt"), options.icon_pixels)

        # The installed snapshot tool works from there, away from the build folder.
        frames = os.path.join(options.work, "frames")
        run([os.path.join(prefix, "bin", "kestrin-snapshot"), frames])
        check(os.path.isfile(os.path.join(frames, "frame-00000.png")),
              "the installed kestrin-snapshot wrote no frame")

        # 2. A staged install for /usr/local: the files under DESTDIR, the entry naming /usr/local.
        stage = os.path.join(os.path.abspath(options.work), "stage")
        env = dict(os.environ, DESTDIR=stage)
        run([options.cmake, "--install", options.build, "--prefix", "/usr/local"], env=env)
        check_tree(stage + "/usr/local", "/usr/local", options.has_app,
                   os.path.join(options.build, "install_manifest.txt"), options.icon_pixels)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    shutil.rmtree(options.work, ignore_errors=True)
    print("PASSED: installs into a prefix and into a staging folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
