#!/usr/bin/env python3
"""Makes the Debian package of a build with cpack and checks it as a user's system would see it.

The control data (name, version, architecture, description, a dependency on the package of every
library the programs link), the exact list of files with their owners and modes, lintian (no
error), and the programs themselves: the package is unpacked into a temporary folder and the
unpacked kestrin-snapshot must render the same frames, to the byte, as the build's own.

usage: check_package.py BUILD_DIR WORK_DIR --version V
Exit status: 0 passed, 1 failed, 77 skipped (not a Debian system: no dpkg; with CI=true a failure).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ci"))
import skip  # noqa: E402  (a missing tool: a skip, or in CI a failure)

ICON_SIZES = (16, 32, 48)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(argv, **kwargs):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300,
                          **kwargs)
    output = done.stdout.decode(errors="replace")
    if done.returncode != 0:
        raise Failure("%s failed (%d):\n%s" % (" ".join(argv), done.returncode, output))
    return output


def expected_files():
    """Every regular file the package holds, with its mode."""
    files = {
        "usr/bin/kestrin": 0o755,
        "usr/bin/kestrin-snapshot": 0o755,
        "usr/share/applications/kestrin.desktop": 0o644,
        "usr/share/doc/kestrin/copyright": 0o644,
        "usr/share/doc/kestrin/changelog.gz": 0o644,
        "usr/share/man/man1/kestrin.1.gz": 0o644,
        "usr/share/man/man1/kestrin-snapshot.1.gz": 0o644,
    }
    for size in ICON_SIZES:
        files["usr/share/icons/hicolor/%dx%d/apps/kestrin.png" % (size, size)] = 0o644
    return files


def control_fields(info):
    """The fields of `dpkg-deb --info`'s control part; continuation lines joined with newlines."""
    fields = {}
    last = None
    for line in info.splitlines():
        match = re.match(r"^ ([A-Za-z-]+): ?(.*)$", line)
        if match:
            last = match.group(1)
            fields[last] = match.group(2)
        elif line.startswith("  ") and last is not None:
            fields[last] += "\n" + line[2:]
    return fields


def needed_libraries(program):
    out = run(["readelf", "-d", program], env=dict(os.environ, LC_ALL="C"))
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def owning_package(library):
    """The Debian package that ships the library the dynamic loader would load for this name."""
    out = run(["ldconfig", "-p"])
    paths = re.findall(r"^\s*%s \(libc6,x86-64\S*\) => (\S+)$" % re.escape(library), out, re.M)
    paths = paths or re.findall(r"^\s*%s \([^)]*\) => (\S+)$" % re.escape(library), out, re.M)
    check(paths, "the loader knows no %s" % library)
    for path in (paths[0], os.path.realpath(paths[0])):
        for candidate in (path, path.replace("/usr/lib/", "/lib/", 1)):
            done = subprocess.run(["dpkg-query", "-S", candidate], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
            if done.returncode == 0:
                return done.stdout.decode().split(":")[0].strip()
    raise Failure("no installed package owns %s (%s)" % (library, paths[0]))


def dependency_names(depends):
    """The package names a Depends field asks for (every alternative of each clause)."""
    names = set()
    for clause in depends.split(","):
        for alternative in clause.split("|"):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def check_control(deb, version, arch, build):
    fields = control_fields(run(["dpkg-deb", "--info", deb]))
    for key, value in (("Package", "kestrin"), ("Version", version), ("Architecture", arch)):
        check(fields.get(key) == value, "control field %s is %r, expected %r"
              % (key, fields.get(key), value))
    for key in ("Maintainer", "Section", "Priority", "Installed-Size"):
        check(fields.get(key), "control field %s is missing" % key)
    description = fields.get("Description", "").split("\n")
    check(len(description) >= 2 and 0 < len(description[0]) <= 80,
          "the description needs a summary of at most 80 characters and a long text: %r"
          % description)
    depends = dependency_names(fields.get("Depends", ""))
    # dpkg-shlibdeps must have named the package of each library the programs link.
    for program in ("app/kestrin", "tools/kestrin-snapshot"):
        for library in needed_libraries(os.path.join(build, program)):
            owner = owning_package(library)
            check(owner in depends, "%s links %s from package %s, which Depends does not name: "
                  "%s" % (program, library, owner, fields.get("Depends")))
    # Loaded at run time, so no library scan finds it: without it no window can open.
    check("qt6-qpa-plugins" in depends, "Depends does not name qt6-qpa-plugins (Qt's platform "
          "plugins): %s" % fields.get("Depends"))
    # A Wayland session without Xwayland needs Qt's wayland plugin; apt brings recommended
    # packages by default.
    recommends = dependency_names(fields.get("Recommends", ""))
    check("qt6-wayland" in recommends, "Recommends does not name qt6-wayland (Qt's wayland "
          "plugin): %s" % fields.get("Recommends"))
    return fields


def check_contents(deb):
    listing = run(["dpkg-deb", "--contents", deb])
    files = {}
    for line in listing.splitlines():
        parts = line.split(None, 5)
        check(len(parts) == 6, "unexpected dpkg-deb --contents line: %r" % line)
        mode, owner, _, _, _, name = parts
        check(owner == "root/root", "%s is owned by %s, expected root/root" % (name, owner))
        name = name[2:] if name.startswith("./") else name
        if mode.startswith("d"):
            check(mode == "drwxr-xr-x", "folder %s has mode %s" % (name, mode))
            continue
        check(mode.startswith("-"), "%s is not a regular file or folder (%s)" % (name, mode))
        files[name] = mode
    expected = expected_files()
    check(set(files) == set(expected), "the package holds %s; missing %s, unexpected %s"
          % (sorted(files), sorted(set(expected) - set(files)), sorted(set(files) - set(expected))))
    for name, mode in expected.items():
        shown = "-" + "".join(c if mode & (1 << (8 - i)) else "-" for i, c in enumerate("rwx" * 3))
        check(files[name] == shown, "%s has mode %s, expected %s" % (name, files[name], shown))


def check_unpacked(deb, work, build):
    root = os.path.join(work, "root")
    run(["dpkg-deb", "-x", deb, root])
    with open(os.path.join(root, "usr/share/applications/kestrin.desktop"), encoding="utf-8") as f:
        entry = f.read()
    check(re.search(r"^Exec=/usr/bin/kestrin$", entry, re.M),
          "the packaged desktop entry does not start /usr/bin/kestrin:\n%s" % entry)
    for program in ("kestrin", "kestrin-snapshot"):
        out = run(["ldd", os.path.join(root, "usr/bin", program)])
        check("not found" not in out, "the unpacked %s misses libraries:\n%s" % (program, out))
    for size in ICON_SIZES:
        with open(os.path.join(root, "usr/share/icons/hicolor/%dx%d/apps/kestrin.png"
                               % (size, size)), "rb") as f:
            head = f.read(24)
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[16:24] == bytes([0, 0, 0, size] * 2),
              "the packaged %d px icon is not a %d x %d PNG" % (size, size, size))
    # The unpacked program against the build's own: the same frames, byte for byte.
    frames = {}
    for label, program in (("unpacked", os.path.join(root, "usr/bin/kestrin-snapshot")),
                           ("built", os.path.join(build, "tools/kestrin-snapshot"))):
        out = os.path.join(work, "frames-" + label)
        run([program, "-n", "3", out])
        frames[label] = {name: open(os.path.join(out, name), "rb").read()
                         for name in sorted(os.listdir(out))}
    check(len(frames["unpacked"]) == 3, "the unpacked kestrin-snapshot wrote %s"
          % sorted(frames["unpacked"]))
    check(frames["unpacked"] == frames["built"],
          "the unpacked kestrin-snapshot's frames differ from the build's")


def check_lintian(deb):
    done = subprocess.run(["lintian", "--no-tag-display-limit", deb], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    report = done.stdout.decode(errors="replace").strip()
    print("lintian:", report if report else "nothing to report")
    errors = [line for line in report.splitlines() if line.startswith("E:")]
    check(not errors, "lintian reports errors:\n" + "\n".join(errors))
    # Status 1 also means tags were found; anything else is lintian itself failing.
    check(done.returncode in (0, 1) and (done.returncode == 0 or report),
          "lintian failed (%d): %s" % (done.returncode, done.stderr.decode(errors="replace")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("work")
    parser.add_argument("--version", required=True)
    options = parser.parse_args()

    if shutil.which("dpkg") is None:
        return skip.skip_or_fail("not a Debian system (no dpkg): the Debian package cannot be "
                                 "made here")
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps", "lintian", "cpack", "readelf")
               if shutil.which(tool) is None]
    if missing:
        print("FAILED: these tools are missing: %s (scripts/setup package installs them)"
              % ", ".join(missing))
        return 1

    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    try:
        arch = run(["dpkg", "--print-architecture"]).strip()
        output = os.path.join(options.work, "out")
        run(["cpack", "--config", os.path.join(options.build, "CPackConfig.cmake"),
             "-G", "DEB", "-B", output, "-D", "CPACK_OUTPUT_FILE_PREFIX=" + output])
        deb = os.path.join(output, "kestrin_%s_%s.deb" % (options.version, arch))
        check(os.path.isfile(deb), "cpack made no %s; it made %s"
              % (os.path.basename(deb), sorted(os.listdir(output))))
        check_control(deb, options.version, arch, options.build)
        check_contents(deb)
        check_unpacked(deb, options.work, options.build)
        check_lintian(deb)
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    shutil.rmtree(options.work, ignore_errors=True)
    print("PASSED: %s" % os.path.basename(deb))
    return 0


if __name__ == "__main__":
    sys.exit(main())
