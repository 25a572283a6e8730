#!/usr/bin/env python3
"""Fails when one demo frame takes more instructions under callgrind than the budget allows.

Instruction counts do not depend on how busy the machine is, so unlike the timings this can be
checked on every test run. usage: check_instructions.py BUILD_DIR BUDGET [FRAMES]
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the runner behind make bench)


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build_dir, budget = argv[1], int(argv[2])
    frames = int(argv[3]) if len(argv) == 4 else 100
    with tempfile.TemporaryDirectory() as tmp:
        per_frame, reason = bench.callgrind_instructions(build_dir, tmp, frames)
    if per_frame is None:
        print(f"skipped: {reason}")
        return 77
    print(f"{per_frame:,.0f} instructions per demo frame (budget {budget:,})")
    return 0 if per_frame <= budget else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
