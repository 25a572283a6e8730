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

if [ $# -ne 3 ] && [ $# -ne 4 ]; then
  echo "usage: $0 <x86-64 pixel_hashes> <source folder> <cross build folder> [ON|OFF]" >&2
  exit 1
fi
native=$1
source=$2
build=$3
werror=${4:-OFF}

missing=()
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || missing+=("aarch64-linux-gnu-g++ (g++-aarch64-linux-gnu)")
command -v qemu-aarch64-static >/dev/null 2>&1 || missing+=("qemu-aarch64-static (qemu-user-static)")
if [ ${#missing[@]} -gt 0 ]; then
  exec "$source/tests/ci/skip.sh" "arm64 pixel check: missing ${missing[*]}; scripts/setup installs them"
fi

start=$(date +%s%N)
log="$build.log"
mkdir -p "$build"
if ! { cmake -G Ninja -S "$source" -B "$build" \
         -DCMAKE_TOOLCHAIN_FILE="$source/tests/arch/aarch64-linux-gnu.cmake" \
         -DCMAKE_BUILD_TYPE=Release -DKESTRIN_PIXELS_ONLY=ON -DKESTRIN_BUILD_QT=OFF \
         -DKESTRIN_BUILD_TESTS=OFF -DKESTRIN_BUILD_BENCH=OFF \
         -DKESTRIN_WARNINGS_AS_ERRORS="$werror" &&
       cmake --build "$build" --target arch_pixel_hashes; } >"$log" 2>&1; then
  echo "arm64 pixel check: the cross build failed; its output:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
built=$(date +%s%N)

program="$build/tests/arch/arch_pixel_hashes"
# An arm64 program without an interpreter: static, so qemu needs no arm64 libraries.
if ! aarch64-linux-gnu-readelf -h "$program" 2>/dev/null | grep -q 'Machine:.*AArch64' ||
   aarch64-linux-gnu-readelf -l "$program" 2>/dev/null | grep -q INTERP; then
  echo "arm64 pixel check: $program is not a static arm64 program" >&2
  exit 1
fi

arm=$(qemu-aarch64-static "$program") || {
  echo "arm64 pixel check: the arm64 program failed under qemu" >&2
  exit 1
}
ran=$(date +%s%N)
x86=$("$native") || {
  echo "arm64 pixel check: the x86-64 program failed" >&2
  exit 1
}

grep '^#' <<<"$x86" | sed 's/^/x86-64: /'
grep '^#' <<<"$arm" | sed 's/^/arm64: /'
x86_lines=$(grep -v '^#' <<<"$x86")
arm_lines=$(grep -v '^#' <<<"$arm")
count=$(wc -l <<<"$x86_lines")
if [ "$count" -lt 100 ]; then
  echo "arm64 pixel check: only $count frames from the x86-64 program" >&2
  exit 1
fi
if [ "$x86_lines" != "$arm_lines" ]; then
  echo "arm64 pixel check: the arm64 pictures differ from the x86-64 ones (< x86-64, > arm64):" >&2
  diff <(echo "$x86_lines") <(echo "$arm_lines") | head -n 40 >&2 || true
  exit 1
fi
seconds() { printf '%d.%d' $(($1 / 1000000000)) $(($1 % 1000000000 / 100000000)); }
echo "arm64 pixel check: $count frames equal; cross build $(seconds $((built - start))) s," \
  "run under qemu $(seconds $((ran - built))) s"
