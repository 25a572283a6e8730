#!/bin/bash
# Runs the Qt smoke program on a private Xvfb server, bare or under openbox: first its own checks
# on the xcb platform, then the window driven from outside with real key presses (xdotool), its
# client area compared pixel for pixel with the picture it painted, and screenshots kept in
# OUTDIR for people to look at. Exit 77 (skipped) when Xvfb or the X tools are missing.
# usage: xvfb_session.sh SMOKE_PROGRAM OUTDIR bare|openbox
set -u
program=$1
outdir=$2
desktop=$3

need() {
    command -v "$1" >/dev/null 2>&1 || { echo "skipped: $1 is not installed"; exit 77; }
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
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    if [ -f "$work/hold.log" ]; then
        echo "--- what the program said:"
        cat "$work/hold.log"
    fi
    exit 1
}

# A free display number: Xvfb picks it and writes it to the pipe.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

if [ "$desktop" = openbox ]; then
    openbox >"$work/openbox.log" 2>&1 &
    pids+=($!)
    sleep 1
fi

# 1. The program's own checks, on a real X server.
"$program" || fail "the checks failed on X11 ($desktop)"

# 2. Driven from outside.
"$program" hold "$work/expected.ppm" >"$work/hold.log" 2>&1 &
app=$!
pids+=($app)

mark=0
step() {  # step: later wait_for calls look only at what the program prints from now on
    mark=$(wc -l <"$work/hold.log")
}
wait_for() {  # wait_for PATTERN: until the program has printed a line matching PATTERN
    for _ in $(seq 200); do
        tail -n +"$((mark + 1))" "$work/hold.log" | grep -q -- "$1" && return 0
        kill -0 "$app" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

wait_for '^client ' || fail "the window did not come up"
read -r _ cx cy cw ch < <(grep '^client ' "$work/hold.log")
[ "$cw" = 320 ] && [ "$ch" = 240 ] || fail "client area is ${cw}x${ch}"
window=$(xdotool search --sync --name '^kestrin smoke$' | head -n1)
[ -n "$window" ] || fail "no window named 'kestrin smoke'"
xdotool windowfocus --sync "$window" 2>/dev/null
sleep 0.2

# The client area on the X server is the painted picture, pixel for pixel.
import -window root "$outdir/window-$desktop.png"
import -window root -crop "${cw}x${ch}+${cx}+${cy}" +repage "$work/client.png"
wrong=$("$compare" -metric AE "$work/client.png" "$work/expected.ppm" null: 2>&1)
[ "$wrong" = 0 ] || fail "$wrong client pixels differ from the painted picture"

# The File menu opens with Alt+F and shows its Japanese item.
xdotool key alt+f
sleep 0.4
import -window root "$outdir/menu-$desktop.png"
xdotool key Escape
sleep 0.2
xdotool key Escape
sleep 0.2

# Alt+? opens the About box; Esc cancels it.
step
xdotool key alt+question
wait_for '^dialog-shown ' || fail "Alt+? did not open the About box"
sleep 0.3
import -window root "$outdir/about-$desktop.png"
xdotool key Escape
wait_for '^dialog 2$' || fail "Esc did not cancel the About box"

# Alt+/ opens it again; Enter presses OK.
sleep 0.2
step
xdotool key alt+slash
wait_for '^dialog-shown ' || fail "Alt+/ did not open the About box"
sleep 0.3
xdotool key Return
wait_for '^dialog 1$' || fail "Enter did not end the About box with OK"

# Help ▸ About through the keyboard: Alt+H opens the menu, A chooses the item.
sleep 0.2
step
xdotool key alt+h
sleep 0.3
xdotool key a
wait_for '^dialog-shown ' || fail "Alt+H, A did not open the About box"
sleep 0.3
xdotool key Return
wait_for '^dialog 1$' || fail "Enter did not end the About box opened from the menu"

# Alt+F4: openbox closes the window the desktop way, bare X passes the key to the program; either
# way the program gets WM_CLOSE and ends with 0.
step
xdotool key alt+F4
for _ in $(seq 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$app" 2>/dev/null && fail "Alt+F4 did not end the program"
wait "$app"
status=$?
tail -n +"$((mark + 1))" "$work/hold.log" | grep -q '^close$' || fail "no WM_CLOSE before the end"
[ "$status" = 0 ] || fail "exit status $status after closing"
echo "X11 session ($desktop) passed; screenshots in $outdir"
cat "$work/hold.log"
