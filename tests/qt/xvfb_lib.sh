# Shell helpers for the Xvfb test scripts (sourced): a private X server, a window manager, and
# waits for the state a step needs instead of fixed sleeps. Every wait has a bound.
# The caller sets `work` (a scratch folder) and calls xvfb_cleanup on exit.

xvfb_pids=()

xvfb_cleanup() {
    local pid
    for pid in "${xvfb_pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
}

# wait_until SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds; fails after SECONDS.
wait_until() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    while :; do
        "$@" >/dev/null 2>&1 && return 0
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.05
    done
}

# start_xvfb WxHxD: a private server on a free display (Xvfb picks it and reports it through a
# pipe) that already accepts clients; exports DISPLAY. KESTRIN_XVFB_ARGS adds options to the
# server's command line (e.g. "-extension MIT-SHM" for a server without shared memory).
start_xvfb() {
    mkfifo "$work/displayfd"
    # shellcheck disable=SC2086 # the options are words
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset ${KESTRIN_XVFB_ARGS:-} \
        3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
    xvfb_pids+=($!)
    local number
    # The pipe gives the number once the server listens; it closes early if Xvfb dies.
    read -r -t 30 number <"$work/displayfd"
    rm -f "$work/displayfd"
    if [ -z "$number" ]; then
        echo "Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$number"
    unset WAYLAND_DISPLAY
    wait_until 10 xdpyinfo || { echo "the X server on $DISPLAY does not answer" >&2; return 1; }
}

# start_openbox: openbox on $DISPLAY, returning once it manages the screen: it runs its
# --startup command only after taking the screen over, and it names itself on the root window.
start_openbox() {
    openbox --sm-disable --startup "touch $work/openbox-ready" >"$work/openbox.log" 2>&1 &
    xvfb_pids+=($!)
    wait_until 20 test -e "$work/openbox-ready" &&
        wait_until 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || {
        echo "openbox did not take over the screen:" >&2
        cat "$work/openbox.log" >&2
        return 1
    }
}

# window_mapped WINDOW: the window is viewable on the screen.
window_mapped() {
    xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# has_focus WINDOW: the keyboard goes to the window.
has_focus() {
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]
}
