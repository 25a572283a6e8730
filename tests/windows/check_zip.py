#!/usr/bin/env python3
"""Makes the Windows zip (the windows preset's package target) and checks what a Windows user
unpacks: one folder holding kestrin.exe and README.txt, the README as Windows tools read it (a
UTF-8 byte order mark, every line ended by CR LF, valid UTF-8).

  check_zip.py BUILD_FOLDER_OF_THE_WINDOWS_PRESET

Exit status: 0 passed, 1 failed.
"""

import glob
import os
import subprocess
import sys
import zipfile


def check(build):
    done = subprocess.run(["cmake", "--build", build, "--target", "package"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        return "making the zip failed:\n" + done.stdout.decode(errors="replace")
    zips = glob.glob(os.path.join(build, "kestrin-*-windows-x64.zip"))
    if len(zips) != 1:
        return "expected one kestrin-*-windows-x64.zip in %s, found %s" % (build, zips)
    with zipfile.ZipFile(zips[0]) as archive:
        names = sorted(n for n in archive.namelist() if not n.endswith("/"))
        folder = os.path.basename(zips[0])[:-len(".zip")]
        want = [folder + "/README.txt", folder + "/kestrin.exe"]
        if names != want:
            return "the zip holds %s, expected %s" % (names, want)
        readme = archive.read(folder + "/README.txt")
    if not readme.startswith(b"\xef\xbb\xbf"):
        return "README.txt has no UTF-8 byte order mark: it starts %r" % readme[:8]
    try:
        text = readme[3:].decode("utf-8")
    except UnicodeDecodeError as error:
        return "README.txt is not UTF-8: %s" % error
    lines = text.split("\r\n")
    bad = [i + 1 for i, line in enumerate(lines) if "\n" in line or "\r" in line]
    if bad:
        return "README.txt has line ends other than CR LF on lines %s" % bad[:5]
    if lines[-1] != "" or len(lines) < 10:
        return "README.txt does not end with CR LF, or is nearly empty (%d lines)" % len(lines)
    print("zip: %s holds kestrin.exe and README.txt (%d lines, CR LF, byte order mark)"
          % (os.path.basename(zips[0]), len(lines) - 1))
    return None


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    failure = check(sys.argv[1])
    if failure:
        print("FAILED: " + failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
