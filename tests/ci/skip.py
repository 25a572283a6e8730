"""A suite that cannot run here, for want of a tool or a package, says why and is skipped (exit
status 77, CTest's SKIP_RETURN_CODE); in CI, where scripts/setup installs everything, that is a
failure (exit status 1). CI is on exactly when the environment variable CI is "true": .ci/run and
the ci test preset set it, and so do the usual CI services. tests/ci/skip.sh and skip.mjs do the
same for shell scripts and Node.

    sys.path.insert(0, <this folder>); import skip
    return skip.skip_or_fail("Xvfb is not installed (scripts/setup installs it)")
"""

import os
import sys

SKIP = 77
FAIL = 1


def in_ci():
    return os.environ.get("CI") == "true"


def skip_or_fail(reason):
    """Prints why the suite cannot run and returns the exit status to end it with."""
    if in_ci():
        print("FAILED: %s (CI=true: a suite may not be skipped in CI)" % reason, flush=True)
        return FAIL
    print("SKIPPED: %s" % reason, flush=True)
    return SKIP


if __name__ == "__main__":
    sys.exit(skip_or_fail(" ".join(sys.argv[1:]) or "no reason given"))
