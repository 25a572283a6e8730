# shellcheck shell=bash
# The part the pixel checks of other architectures (check_arm64.sh, check_i686.sh) share: their
# arguments, the build of pixel_hashes with a toolchain file, and the comparison of its lines with
# those of the x86-64 build. A check sources this file and calls, in turn:
#
#     pixel_check_arguments ARCH "BUILD WORDS" "$@"    e.g. arm64 "cross build"
#     pixel_check_build TOOLCHAIN [CMAKE ARGUMENTS]    builds $program in $build
#     pixel_check_compare "RUN WORDS" COMMAND...       runs COMMAND, compares, reports the times
#
# Each message starts "ARCH pixel check:"; pixel_check_fail says one and exits 1.

pixel_check_fail() {
  echo "$arch pixel check: $*" >&2
  exit 1
}

# Sets arch, build_words, native, source, build and werror from the check's arguments.
pixel_check_arguments() {
  arch=$1
  build_words=$2
  shift 2
  if [ $# -ne 3 ] && [ $# -ne 4 ]; then
    echo "usage: $0 <x86-64 pixel_hashes> <source folder> <${build_words} folder> [ON|OFF]" >&2
    exit 1
  fi
  native=$1
  source=$2
  build=$3
  werror=${4:-OFF}
}

# Configures $build with the toolchain file and builds pixel_hashes alone, as a release build with
# the project's flags (and the building preset's warnings as errors); sets program and the times
# start and built.
pixel_check_build() {
  local toolchain=$1
  shift
  start=$(date +%s%N)
  local log="$build.log"
  mkdir -p "$build"
  if ! { cmake -G Ninja -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
           -DCMAKE_BUILD_TYPE=Release -DKESTRIN_PIXELS_ONLY=ON -DKESTRIN_BUILD_QT=OFF \
           -DKESTRIN_BUILD_TESTS=OFF -DKESTRIN_BUILD_BENCH=OFF \
           -DKESTRIN_WARNINGS_AS_ERRORS="$werror" "$@" &&
         cmake --build "$build" --target arch_pixel_hashes; } >"$log" 2>&1; then
    echo "$arch pixel check: the $build_words failed; its output:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  built=$(date +%s%N)
  program="$build/tests/arch/arch_pixel_hashes"
}

# Runs COMMAND (the program built here), then the x86-64 program, and requires the same lines of
# both (lines starting with # describe the build and are shown, not compared), for 100 frames at
# least.
pixel_check_compare() {
  local run_words=$1
  shift
  local other x86
  other=$("$@") || pixel_check_fail "the $arch program failed: $*"
  local ran
  ran=$(date +%s%N)
  x86=$("$native") || pixel_check_fail "the x86-64 program failed"

  grep '^#' <<<"$x86" | sed 's/^/x86-64: /'
  grep '^#' <<<"$other" | sed "s/^/$arch: /"
  local x86_lines other_lines count
  x86_lines=$(grep -v '^#' <<<"$x86")
  other_lines=$(grep -v '^#' <<<"$other")
  count=$(wc -l <<<"$x86_lines")
  if [ "$count" -lt 100 ]; then
    pixel_check_fail "only $count frames from the x86-64 program"
  fi
  if [ "$x86_lines" != "$other_lines" ]; then
    echo "$arch pixel check: the $arch pictures differ from the x86-64 ones (< x86-64, > $arch):" >&2
    diff <(echo "$x86_lines") <(echo "$other_lines") | head -n 40 >&2 || true
    exit 1
  fi
  seconds() { printf '%d.%d' $(($1 / 1000000000)) $(($1 % 1000000000 / 100000000)); }
  echo "$arch pixel check: $count frames equal; $build_words $(seconds $((built - start))) s," \
    "$run_words $(seconds $((ran - built))) s"
}
