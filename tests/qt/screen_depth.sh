#!/bin/bash
# The screen's colour depth at start: on an 8-bit Xvfb screen the program must refuse with one
# clear message and exit 1 (Qt cannot paint there); on a 16-bit screen it must come up.
# usage: screen_depth.sh SMOKE_PROGRAM EXPECT_START_FAILURE_SCRIPT
set -u
program=$1
expect=$2
here=$(dirname "$0")
command -v Xvfb >/dev/null 2>&1 || exec "$(dirname "$0")/../ci/skip.sh" "Xvfb is not installed (scripts/setup installs it)"
work=$(mktemp -d)
. "$here/xvfb_lib.sh"
trap 'xvfb_cleanup; rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=xcb

start_xvfb 640x480x8 || exit 1
"$expect" "$program" "the screen has 8-bit colour; the picture needs at least 15-bit colour" \
    || exit 1
xvfb_cleanup
xvfb_pids=()

start_xvfb 640x480x16 || exit 1
"$program" hold "$work/picture.ppm" >"$work/hold.log" 2>&1 &
app=$!
xvfb_pids+=($app)
if ! wait_until 30 grep -q '^client ' "$work/hold.log"; then
    echo "FAIL: no window on a 16-bit screen; the program said:"
    cat "$work/hold.log"
    exit 1
fi
kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended on a 16-bit screen"; exit 1; }
echo "refused an 8-bit screen, came up on a 16-bit one"
