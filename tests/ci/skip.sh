#!/usr/bin/env bash
# A suite that cannot run here, for want of a tool or a package, says why and is skipped (exit 77,
# CTest's SKIP_RETURN_CODE); in CI, where scripts/setup installs everything, that is a failure
# (exit 1). CI is on exactly when the environment variable CI is "true": .ci/run and the ci test
# preset set it, and so do the usual CI services.
#
#     exec tests/ci/skip.sh REASON...         # from any script: prints and ends it
#     source tests/ci/skip.sh; skip_or_fail REASON...   # or from a bash script
#
# tests/ci/skip.py and tests/ci/skip.mjs do the same for Python and Node.

skip_or_fail() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $* (CI=true: a suite may not be skipped in CI)" >&2
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  if [ $# -eq 0 ]; then
    echo "usage: $0 REASON..." >&2
    exit 2
  fi
  skip_or_fail "$@"
fi
