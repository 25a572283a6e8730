#!/usr/bin/env bash
# The same pixels on 32-bit x86: builds tests/arch/pixel_hashes with g++ -m32 (Debian's
# g++-multilib) through the project's own CMake files and nothing more, so the SSE2 maths the
# project sets for 32-bit x86 is what is tested; runs it natively and requires its lines to equal
# those of the x86-64 build given.
#
#     check_i686.sh <x86-64 pixel_hashes> <source folder> <32-bit build folder> [ON|OFF]
#
# The last argument is the building preset's KESTRIN_WARNINGS_AS_ERRORS (default OFF), which this
# build takes too.
#
# Exit 0 when the hashes are equal, 1 when they differ or a step fails, 77 (a skip for CTest) when
# this machine cannot build or run 32-bit x86 programs; with CI=true that is a failure
# (tests/ci/skip.sh).
set -euo pipefail
. "$(dirname "$0")/pixel_check.sh"
pixel_check_arguments i686 "32-bit build" "$@"

mkdir -p "$build"
# The kernel's x86 headers serve 32- and 64-bit programs alike, but Debian puts them where only the
# 64-bit compiler looks; gcc-multilib links them to /usr/include/asm, and where it is not installed
# (it cannot be beside the arm64 cross compiler) the 32-bit build gets the same link of its own.
flags=()
if [ ! -e /usr/include/asm ] && [ -d /usr/include/x86_64-linux-gnu/asm ]; then
  mkdir -p "$build.include"
  ln -sfn /usr/include/x86_64-linux-gnu/asm "$build.include/asm"
  flags=("-DCMAKE_CXX_FLAGS=-m32 -isystem $build.include")  # replaces the toolchain's -m32
fi
# A program that includes what the renderer's headers do: without the 32-bit C++ library it does
# not build, and a kernel without 32-bit support cannot run it.
probe="$build/probe"
missing=
if ! printf '#include <cerrno>\n#include <cmath>\n#include <cstdio>\nint main() { return errno; }\n' |
    g++ -m32 ${flags:+-isystem "$build.include"} -x c++ - -o "$probe" >"$build/probe.log" 2>&1; then
  missing="g++ -m32 cannot build a program (g++-N-multilib; scripts/setup i686 installs it)"
elif ! "$probe" 2>>"$build/probe.log"; then
  missing="this system cannot run 32-bit x86 programs"
fi
if [ -n "$missing" ]; then
  exec "$source/tests/ci/skip.sh" "i686 pixel check: $missing"
fi

pixel_check_build "$source/tests/arch/i686-linux-gnu.cmake" "${flags[@]}"

if ! readelf -h "$program" 2>/dev/null | grep -q 'Class:.*ELF32' ||
   ! readelf -h "$program" 2>/dev/null | grep -q 'Machine:.*80386'; then
  pixel_check_fail "$program is not a 32-bit x86 program"
fi
# The maths of the program itself: SSE2 arithmetic, no x87 arithmetic (x87 loads and stores stay:
# the 32-bit calling convention returns floats on the x87 stack).
objdump -d --no-show-raw-insn "$program" >"$build/program.s"
objdump -d --no-show-raw-insn "$build/render/libkestrin_render.a" >"$build/render.s"
if ! grep -Eq '\s(mulsd|addsd)\s' "$build/program.s"; then
  pixel_check_fail "$program does no SSE2 double arithmetic"
fi
x87=$(grep -Ec '\sf(add|sub|subr|mul|div|divr)p?\s' "$build/render.s" || true)
if [ "$x87" -ne 0 ]; then
  pixel_check_fail "the renderer does $x87 x87 arithmetic instructions"
fi

pixel_check_compare run "$program"
