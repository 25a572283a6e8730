#!/usr/bin/env bash
# The same pixels on arm64: cross-builds tests/arch/pixel_hashes statically with Debian's
# aarch64-linux-gnu-g++ (the project's own flags, release build, portable forms: there are no
# others on arm64), runs it under qemu-aarch64-static and requires its lines to equal those of the
# x86-64 build given (which uses its AVX2 forms where the processor has them).
#
#     check_arm64.sh <x86-64 pixel_hashes> <source folder> <cross build folder> [ON|OFF]
#
# The last argument is the building preset's KESTRIN_WARNINGS_AS_ERRORS (default OFF), which this
# build takes too.
#
# Exit 0 when the hashes are equal, 1 when they differ or a step fails, 77 (a skip for CTest) when
# the cross compiler or qemu is missing; with CI=true that is a failure (tests/ci/skip.sh).
set -euo pipefail
. "$(dirname "$0")/pixel_check.sh"
pixel_check_arguments arm64 "cross build" "$@"

missing=()
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || missing+=("aarch64-linux-gnu-g++ (g++-aarch64-linux-gnu)")
command -v qemu-aarch64-static >/dev/null 2>&1 || missing+=("qemu-aarch64-static (qemu-user-static)")
if [ ${#missing[@]} -gt 0 ]; then
  exec "$source/tests/ci/skip.sh" "arm64 pixel check: missing ${missing[*]}; scripts/setup installs them"
fi

pixel_check_build "$source/tests/arch/aarch64-linux-gnu.cmake"

# An arm64 program without an interpreter: static, so qemu needs no arm64 libraries.
if ! aarch64-linux-gnu-readelf -h "$program" 2>/dev/null | grep -q 'Machine:.*AArch64' ||
   aarch64-linux-gnu-readelf -l "$program" 2>/dev/null | grep -q INTERP; then
  pixel_check_fail "$program is not a static arm64 program"
fi

pixel_check_compare "run under qemu" qemu-aarch64-static "$program"
