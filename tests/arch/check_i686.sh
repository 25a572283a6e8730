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

if [ $# -ne 3 ] && [ $# -ne 4 ]; then
  echo "usage: $0 <x86-64 pixel_hashes> <source folder> <32-bit build folder> [ON|OFF]" >&2
  exit 1
fi
native=$1
source=$2
build=$3
werror=${4:-OFF}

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

start=$(date +%s%N)
log="$build.log"
if ! { cmake -G Ninja -S "$source" -B "$build" \
         -DCMAKE_TOOLCHAIN_FILE="$source/tests/arch/i686-linux-gnu.cmake" \
         -DCMAKE_BUILD_TYPE=Release -DKESTRIN_PIXELS_ONLY=ON -DKESTRIN_BUILD_QT=OFF \
         -DKESTRIN_BUILD_TESTS=OFF -DKESTRIN_BUILD_BENCH=OFF \
         -DKESTRIN_WARNINGS_AS_ERRORS="$werror" "${flags[@]}" &&
       cmake --build "$build" --target arch_pixel_hashes; } >"$log" 2>&1; then
  echo "i686 pixel check: the 32-bit build failed; its output:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
built=$(date +%s%N)

program="$build/tests/arch/arch_pixel_hashes"
if ! readelf -h "$program" 2>/dev/null | grep -q 'Class:.*ELF32' ||
   ! readelf -h "$program" 2>/dev/null | grep -q 'Machine:.*80386'; then
  echo "i686 pixel check: $program is not a 32-bit x86 program" >&2
  exit 1
fi
# The maths of the program itself: SSE2 arithmetic, no x87 arithmetic (x87 loads and stores stay:
# the 32-bit calling convention returns floats on the x87 stack).
objdump -d --no-show-raw-insn "$program" >"$build/program.s"
objdump -d --no-show-raw-insn "$build/render/libkestrin_render.a" >"$build/render.s"
if ! grep -Eq '\s(mulsd|addsd)\s' "$build/program.s"; then
  echo "i686 pixel check: $program does no SSE2 double arithmetic" >&2
  exit 1
fi
x87=$(grep -Ec '\sf(add|sub|subr|mul|div|divr)p?\s' "$build/render.s" || true)
if [ "$x87" -ne 0 ]; then
  echo "i686 pixel check: the renderer does $x87 x87 arithmetic instructions" >&2
  exit 1
fi

i686=$("$program") || {
  echo "i686 pixel check: the 32-bit program failed" >&2
  exit 1
}
ran=$(date +%s%N)
x86=$("$native") || {
  echo "i686 pixel check: the x86-64 program failed" >&2
  exit 1
}

grep '^#' <<<"$x86" | sed 's/^/x86-64: /'
grep '^#' <<<"$i686" | sed 's/^/i686: /'
x86_lines=$(grep -v '^#' <<<"$x86")
i686_lines=$(grep -v '^#' <<<"$i686")
count=$(wc -l <<<"$x86_lines")
if [ "$count" -lt 100 ]; then
  echo "i686 pixel check: only $count frames from the x86-64 program" >&2
  exit 1
fi
if [ "$x86_lines" != "$i686_lines" ]; then
  echo "i686 pixel check: the 32-bit pictures differ from the x86-64 ones (< x86-64, > i686):" >&2
  diff <(echo "$x86_lines") <(echo "$i686_lines") | head -n 40 >&2 || true
  exit 1
fi
seconds() { printf '%d.%d' $(($1 / 1000000000)) $(($1 % 1000000000 / 100000000)); }
echo "i686 pixel check: $count frames equal; 32-bit build $(seconds $((built - start))) s," \
  "run $(seconds $((ran - built))) s"
