#!/usr/bin/env python3
"""Fails when one demo frame takes more instructions under callgrind than bench.py's budget
(INSTRUCTION_BUDGET) allows.

Instruction counts do not depend on how busy the machine is, so unlike the timings this can be
checked on every test run. Without valgrind it is skipped (exit status 77), or with CI=true fails.
usage: check_instructions.py BUILD_DIR [FRAMES]
"""
import os
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "tests", "ci"))
import bench  # noqa: E402  (the runner behind make bench)
import skip  # noqa: E402  (a missing tool: a skip, or in CI a failure)


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build_dir = argv[1]
    frames = int(argv[2]) if len(argv) == 3 else 100
    budget = bench.INSTRUCTION_BUDGET
    with tempfile.TemporaryDirectory() as tmp:
        per_frame, reason = bench.callgrind_instructions(build_dir, tmp, frames)
    if per_frame is None:
        return skip.skip_or_fail(reason)
    print(f"{per_frame:,.0f} instructions per demo frame (budget {budget:,})")
    return 0 if per_frame <= budget else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
