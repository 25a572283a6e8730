#!/bin/bash
# Runs COMMAND... with DISPLAY on a private Xvfb server and passes on its exit status; 77
# (skipped; with CI=true a failure) when Xvfb is missing.
# usage: xvfb_run.sh COMMAND...
set -u
command -v Xvfb >/dev/null 2>&1 || exec "$(dirname "$0")/../ci/skip.sh" "Xvfb is not installed (scripts/setup installs it)"
work=$(mktemp -d)
. "$(dirname "$0")/xvfb_lib.sh"
trap 'xvfb_cleanup; rm -rf "$work"' EXIT
start_xvfb 1024x768x24 || exit 1
export QT_QPA_PLATFORM=xcb
"$@"
