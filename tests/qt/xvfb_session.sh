#!/bin/bash
# Runs the Qt smoke program on a private Xvfb server, bare or under openbox: first its own checks
# on the xcb platform, then the window driven from outside with real key presses (xdotool), its
# client area compared pixel for pixel with the picture it painted, and screenshots kept in
# OUTDIR for people to look at. Exit 77 (skipped; with CI=true a failure) when Xvfb or the X tools
# are missing.
# usage: xvfb_session.sh SMOKE_PROGRAM OUTDIR bare|openbox
set -u
program=$1
outdir=$2
desktop=$3

need() {
    command -v "$1" >/dev/null 2>&1 ||
        exec "$(dirname "$0")/../ci/skip.sh" "$1 is not installed (scripts/setup installs it)"
}
need Xvfb
need xdotool
need import
if [ "$desktop" = openbox ]; then need openbox; fi
# ImageMagick 6's tools; a 'convert' or 'compare' earlier on PATH may be another program.
compare=compare-im6.q16
command -v "$compare" >/dev/null 2>&1 || compare=compare
need "$compare"

mkdir -p "$outdir"
work=$(mktemp -d)
. "$(dirname "$0")/xvfb_lib.sh"
trap 'xvfb_cleanup; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    if [ -f "$work/hold.log" ]; then
        echo "--- what the program said:"
        cat "$work/hold.log"
    fi
    exit 1
}

start_xvfb 1024x768x24 || fail "no X server"
export QT_QPA_PLATFORM=xcb
# The window manager must own the screen before any window maps: a window mapped while openbox
# is still starting can stay unmapped.
if [ "$desktop" = openbox ]; then
    start_openbox || fail "no window manager"
fi

# 1. The program's own checks, on a real X server.
"$program" || fail "the checks failed on X11 ($desktop)"

# 2. Driven from outside.
"$program" hold "$work/expected.ppm" >"$work/hold.log" 2>&1 &
app=$!
xvfb_pids+=($app)

mark=0
step() {  # step: later waits look only at what the program prints from now on
    mark=$(wc -l <"$work/hold.log")
}
printed() {  # printed PATTERN: the program has printed a line matching PATTERN since the step
    tail -n +"$((mark + 1))" "$work/hold.log" | grep -q -- "$1"
}
wait_for() {  # wait_for PATTERN: until the program has printed it (false if it ends first)
    local deadline=$((SECONDS + 20))
    while ! printed "$1"; do
        kill -0 "$app" 2>/dev/null || return 1
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.05
    done
}
popup_count() {  # how many of the program's top-level windows are on the screen
    local windows parent count=0
    windows=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null)
    # A window inside another of the program's (the client area's own) is not one more window.
    for w in $windows; do
        parent=$(xwininfo -children -id "$w" 2>/dev/null | awk '/Parent window id/ {print $4}')
        grep -qx "$((parent))" <<<"$windows" || count=$((count + 1))
    done
    echo "$count"
}
popup_open() { [ "$(popup_count)" -gt 1 ]; }
popup_closed() { [ "$(popup_count)" -le 1 ]; }
# Focus on WINDOW, given by the window system (a window manager may take a moment).
focus() {
    xdotool windowfocus "$1" 2>/dev/null
    wait_until 10 has_focus "$1"
}
# Until a plain key reaches the window procedure: after a menu closes, Qt's menu bar may still
# hold the keyboard for a moment. 'a' is no accelerator and no mnemonic.
keys_reach_window() {
    for _ in $(seq 40); do
        step
        xdotool key a
        wait_until 1 printed '^key 65$' && return 0
    done
    return 1
}
dialog_window() {  # the About box's X window, once mapped
    xdotool search --all --onlyvisible --pid "$app" --name '^バージョン情報$' 2>/dev/null | head -n1
}
wait_dialog_focus() {
    local dialog
    wait_until 10 sh -c "xdotool search --all --onlyvisible --pid $app --name '^バージョン情報\$' \
        | grep -q ." || return 1
    dialog=$(dialog_window)
    wait_until 10 window_mapped "$dialog" && focus "$dialog"
}

wait_for '^client ' || fail "the window did not come up"
read -r _ cx cy cw ch < <(grep '^client ' "$work/hold.log")
[ "$cw" = 320 ] && [ "$ch" = 240 ] || fail "client area is ${cw}x${ch}"
window=$(xdotool search --sync --name '^kestrin smoke$' | head -n1)
[ -n "$window" ] || fail "no window named 'kestrin smoke'"
wait_until 10 window_mapped "$window" || fail "the window is not mapped"
focus "$window" || fail "the window did not get the keyboard focus"

# The client area on the X server is the painted picture, pixel for pixel (once the paint has
# reached the server).
client_matches() {
    import -window root -crop "${cw}x${ch}+${cx}+${cy}" +repage "$work/client.png" &&
        [ "$("$compare" -metric AE "$work/client.png" "$work/expected.ppm" null: 2>&1)" = 0 ]
}
wait_until 10 client_matches ||
    fail "$("$compare" -metric AE "$work/client.png" "$work/expected.ppm" null: 2>&1) client" \
        "pixels differ from the painted picture"
import -window root "$outdir/window-$desktop.png"

# The File menu opens with Alt+F and shows its Japanese item.
xdotool key alt+f
wait_until 10 popup_open || fail "Alt+F did not open the File menu"
import -window root "$outdir/menu-$desktop.png"
xdotool key Escape
wait_until 10 popup_closed || fail "Esc did not close the File menu"
xdotool key Escape
keys_reach_window || fail "keys do not reach the window after the menu closed"

# Alt+? opens the About box; Esc cancels it.
step
xdotool key alt+question
wait_for '^dialog-shown ' || fail "Alt+? did not open the About box"
wait_dialog_focus || fail "the About box did not show with the focus"
import -window root "$outdir/about-$desktop.png"
xdotool key Escape
wait_for '^dialog 2$' || fail "Esc did not cancel the About box"

# Alt+/ opens it again; Enter presses OK.
focus "$window" || fail "the focus did not come back to the window"
step
xdotool key alt+slash
wait_for '^dialog-shown ' || fail "Alt+/ did not open the About box"
wait_dialog_focus || fail "the About box did not show with the focus"
xdotool key Return
wait_for '^dialog 1$' || fail "Enter did not end the About box with OK"

# Help ▸ About through the keyboard: Alt+H opens the menu, A chooses the item.
focus "$window" || fail "the focus did not come back to the window"
step
xdotool key alt+h
wait_until 10 popup_open || fail "Alt+H did not open the Help menu"
xdotool key a
wait_for '^dialog-shown ' || fail "Alt+H, A did not open the About box"
wait_dialog_focus || fail "the About box did not show with the focus"
xdotool key Return
wait_for '^dialog 1$' || fail "Enter did not end the About box opened from the menu"

# Alt+F4: openbox closes the window the desktop way, bare X passes the key to the program; either
# way the program gets WM_CLOSE and ends with 0.
focus "$window" || fail "the focus did not come back to the window"
step
xdotool key alt+F4
wait_until 20 sh -c "! kill -0 $app 2>/dev/null" || fail "Alt+F4 did not end the program"
wait "$app"
status=$?
tail -n +"$((mark + 1))" "$work/hold.log" | grep -q '^close$' || fail "no WM_CLOSE before the end"
[ "$status" = 0 ] || fail "exit status $status after closing"
echo "X11 session ($desktop) passed; screenshots in $outdir"
cat "$work/hold.log"
