#!/bin/bash
# Runs the Qt smoke program's checks on a private Xvfb server under a sweep of address-space
# limits (ulimit -v). Qt's helper threads need room; where there is too little, the program must
# say so and exit 1, never wait forever for a thread that did not start. Each run gets a time
# bound; at least one limit must be large enough for the checks to pass, and at least one small
# enough to refuse.
# usage: address_limit.sh SMOKE_PROGRAM FIRST_MB LAST_MB STEP_MB
set -u
program=$1
first=$2
last=$3
step=$4

command -v Xvfb >/dev/null 2>&1 || exec "$(dirname "$0")/../ci/skip.sh" "Xvfb is not installed (scripts/setup installs it)"
work=$(mktemp -d)
. "$(dirname "$0")/xvfb_lib.sh"
trap 'xvfb_cleanup; rm -rf "$work"' EXIT
start_xvfb 1024x768x24 || exit 1
export QT_QPA_PLATFORM=xcb

failures=0
ran=0
refused=0
for ((limit = first; limit <= last; limit += step)); do
    (ulimit -v $((limit * 1024)) && exec timeout -k 5 40 "$program") >"$work/out" 2>&1
    status=$?
    said=$(grep -m1 -E 'cannot (start|go on): |out of memory|error while loading shared libraries' "$work/out")
    if [ "$status" = 0 ]; then
        echo "$limit MB: ran, checks passed"
        ran=$((ran + 1))
    elif [ "$status" = 1 ] && [ -z "$said" ] && grep -q '^qt smoke: [0-9]* failures' "$work/out"; then
        # It had the room to start and run its checks, and one of them failed: no refusal.
        echo "FAIL: $limit MB: ran, but checks failed:"
        grep '^FAIL: ' "$work/out" | sed 's/^/    /'
        ran=$((ran + 1))
        failures=$((failures + 1))
        continue
    elif [ "$status" = 124 ] || [ "$status" = 137 ]; then
        echo "FAIL: $limit MB: still running after 40 s (hung)"
        failures=$((failures + 1))
    elif [ "$status" = 1 ] || [ "$status" = 127 ]; then
        if [ -n "$said" ]; then
            echo "$limit MB: refused (exit $status): $said"
            refused=$((refused + 1))
        else
            echo "FAIL: $limit MB: exit $status without saying why it cannot start"
            failures=$((failures + 1))
        fi
    else
        echo "FAIL: $limit MB: exit status $status (a crash, not a refusal)"
        failures=$((failures + 1))
    fi
    if [ "$status" != 0 ] && [ -z "$said" ]; then
        sed 's/^/    /' "$work/out" | head -n 20
    fi
done
[ "$ran" -gt 0 ] || { echo "FAIL: no limit up to $last MB was enough to run the checks"; failures=$((failures + 1)); }
[ "$refused" -gt 0 ] || { echo "FAIL: no limit from $first MB was small enough to refuse"; failures=$((failures + 1)); }
[ "$failures" = 0 ] || exit 1
echo "no hang at any limit from $first to $last MB"
