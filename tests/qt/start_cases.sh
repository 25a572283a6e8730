#!/bin/bash
# Starts that cannot succeed, or that go on in a poorer setting, staged for real and run through
# the real program: what it says on stderr, and its exit status.
#
# usage: start_cases.sh CASE PROGRAM EXPECT_START_FAILURE QT_PLUGIN_DIR
#   wayland-without-plugin  only WAYLAND_DISPLAY set, and Qt's wayland plugin is not there
#   wayland-refused         WAYLAND_DISPLAY names a socket nobody listens on
#   wayland-closed          WAYLAND_DISPLAY names a compositor that closes every connection
#   xwayland-fallback       WAYLAND_DISPLAY and DISPLAY set, no wayland plugin: Qt falls back
#                           to X11 and nothing of that reaches stderr
#   latin-fonts             only fonts without Japanese characters: one note names the package
#   x-server-dies           no fonts at all, the About box open, then the X server goes away
# "Not there" is staged without uninstalling anything: a copy of the program whose qt.conf points
# Qt at a plugin folder that has every installed plugin but the wayland ones.
set -u
case=$1
program=$2
expect=$3
plugins=$4
work=$(mktemp -d)
. "$(dirname "$0")/xvfb_lib.sh"
. "$(dirname "$0")/../ci/skip.sh"
helper_pids=()
trap 'for p in "${helper_pids[@]}"; do kill "$p" 2>/dev/null; done; xvfb_cleanup; rm -rf "$work"' EXIT
name=$(basename "$program")

# A private runtime directory, where Wayland sockets live.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM XDG_SESSION_TYPE

# $work/bin/NAME: the program, seeing Qt's plugins less the wayland ones.
program_without_wayland() {
    mkdir -p "$work/plugins/platforms" "$work/bin"
    local entry
    for entry in "$plugins"/*; do
        [ "$(basename "$entry")" = platforms ] || ln -s "$entry" "$work/plugins/"
    done
    for entry in "$plugins"/platforms/*; do
        case $(basename "$entry") in
            *wayland*) ;;
            *) ln -s "$entry" "$work/plugins/platforms/" ;;
        esac
    done
    cp "$program" "$work/bin/$name"
    printf '[Paths]\nPlugins=%s\n' "$work/plugins" >"$work/bin/qt.conf"
    program=$work/bin/$name
}

need_wayland_plugin() {
    ls "$plugins"/platforms/*wayland* >/dev/null 2>&1 ||
        skip_or_fail "Qt's wayland plugin is not installed (scripts/setup installs qt6-wayland)"
}

need_xvfb() {
    command -v Xvfb >/dev/null 2>&1 || skip_or_fail "Xvfb is not installed (scripts/setup installs it)"
}

# wayland_socket KIND: a socket in the runtime directory, "stale" (bound, nobody listening) or
# "closing" (accepts each connection and closes it at once); its name in $socket.
wayland_socket() {
    socket=kestrin-$1
    python3 - "$XDG_RUNTIME_DIR/$socket" "$1" >/dev/null <<'EOF' &
import socket, sys
path, kind = sys.argv[1], sys.argv[2]
server = socket.socket(socket.AF_UNIX)
server.bind(path)
if kind == "stale":
    sys.exit(0)
server.listen(8)
open(path + ".ready", "w").close()
while True:
    connection, _ = server.accept()
    connection.close()
EOF
    local pid=$!
    if [ "$1" = stale ]; then
        wait "$pid"
    else
        helper_pids+=("$pid")
        wait_until 10 test -e "$XDG_RUNTIME_DIR/$socket.ready" || return 1
    fi
}

# The font configurations: none at all, or a single font that has no Japanese characters.
no_fonts() {
    printf '<?xml version="1.0"?>\n<fontconfig><cachedir>%s</cachedir></fontconfig>\n' \
        "$work/fc-cache" >"$work/no-fonts.conf"
    echo "$work/no-fonts.conf"
}
latin_fonts() {
    local japanese latin file
    command -v fc-list >/dev/null 2>&1 || return 1
    japanese=$(fc-list :lang=ja file)
    latin=$(fc-list :lang=en file | while IFS= read -r file; do
        file=${file%: }
        printf '%s\n' "$japanese" | grep -qF "$file" || { echo "$file"; break; }
    done)
    [ -n "$latin" ] || return 1
    mkdir "$work/latin"
    ln -s "$latin" "$work/latin/"
    printf '<?xml version="1.0"?>\n<fontconfig><dir>%s</dir><cachedir>%s</cachedir></fontconfig>\n' \
        "$work/latin" "$work/fc-cache" >"$work/latin.conf"
    echo "$work/latin.conf"
}

# only_lines FILE PATTERN...: FILE holds exactly one line matching each PATTERN, and no others.
only_lines() {
    local file=$1 pattern
    shift
    for pattern in "$@"; do
        if [ "$(grep -cF -- "$pattern" "$file")" -ne 1 ]; then
            echo "FAIL: not exactly one \"$pattern\" on stderr"
            return 1
        fi
    done
    if [ "$(grep -c . "$file")" -ne $# ]; then
        echo "FAIL: stray lines on stderr"
        return 1
    fi
}

case $case in
    wayland-without-plugin)
        program_without_wayland
        exec "$expect" "$program" \
            "$name: cannot start: this Wayland session needs Qt's wayland plugin, which is not installed (Debian package qt6-wayland), and DISPLAY is not set" \
            --unset=DISPLAY WAYLAND_DISPLAY=wayland-0 --not='"xcb"'
        ;;
    wayland-refused)
        need_wayland_plugin
        wayland_socket stale || exit 1
        exec "$expect" "$program" \
            "$name: cannot start: cannot connect to the Wayland compositor at \"$socket\" (Connection refused: nothing listens on that socket), and DISPLAY is not set" \
            --unset=DISPLAY WAYLAND_DISPLAY="$socket" --not=Reinstalling
        ;;
    wayland-closed)
        need_wayland_plugin
        wayland_socket closing || { echo "FAIL: the closing socket did not come up"; exit 1; }
        # Qt finds the connection closed during its start or just after it, as it happens.
        "$expect" "$program" \
            "the Wayland compositor at \"$socket\" closed the connection (has it stopped" \
            --unset=DISPLAY WAYLAND_DISPLAY="$socket" --not="Did the Wayland compositor die"
        ;;
    xwayland-fallback)
        need_xvfb
        program_without_wayland
        start_xvfb 1024x768x24 || exit 1
        # It must run on X11, where the X server shows the picture from shared memory.
        WAYLAND_DISPLAY=wayland-0 KESTRIN_SMOKE_EXPECT_DIRECT=1 "$program" >"$work/out" 2>"$work/err"
        status=$?
        cat "$work/err"
        [ "$status" -eq 0 ] || { echo "FAIL: exit status $status through Xwayland"; exit 1; }
        [ -s "$work/err" ] && { echo "FAIL: stray lines on stderr"; exit 1; }
        echo "ran through X11 with nothing on stderr"
        ;;
    latin-fonts)
        config=$(latin_fonts) ||
            skip_or_fail "no installed font is without Japanese characters (fonts-dejavu-core has some)"
        QT_QPA_PLATFORM=offscreen FONTCONFIG_FILE=$config "$program" >"$work/out" 2>"$work/err"
        status=$?
        cat "$work/err"
        [ "$status" -eq 0 ] || { echo "FAIL: exit status $status with Latin fonts only"; exit 1; }
        only_lines "$work/err" \
            "$name: no installed font has Japanese characters, so Japanese text shows as boxes; install fonts-vlgothic" ||
            exit 1
        echo "ran, and said once which font is missing"
        ;;
    x-server-dies)
        need_xvfb
        start_xvfb 1024x768x24 || exit 1
        FONTCONFIG_FILE=$(no_fonts) QT_QPA_PLATFORM=xcb "$program" >"$work/out" 2>"$work/err" &
        pid=$!
        # The About box, whose font Qt cannot size without fonts; then the server goes.
        window=""
        wait_until 20 xdotool search --onlyvisible --pid "$pid" --name '^FPS' &&
            window=$(xdotool search --onlyvisible --pid "$pid" --name '^FPS' | head -1)
        [ -n "$window" ] || { echo "FAIL: no window"; cat "$work/err"; exit 1; }
        xdotool windowfocus --sync "$window" key alt+question
        wait_until 10 xdotool search --onlyvisible --pid "$pid" --name 'バージョン情報' ||
            { echo "FAIL: the About box did not open"; exit 1; }
        kill "${xvfb_pids[0]}"
        for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill -0 "$pid" 2>/dev/null && { echo "FAIL: still running 10 s after the X server went"; kill -9 "$pid"; exit 1; }
        wait "$pid"
        status=$?
        cat "$work/err"
        [ "$status" -eq 1 ] || { echo "FAIL: exit status $status, expected 1"; exit 1; }
        only_lines "$work/err" \
            "$name: no fonts are installed, so all text shows as boxes; install fonts-vlgothic" \
            "$name: cannot go on: the connection to the X display \"$DISPLAY\" broke" || exit 1
        echo "said once that fonts are missing, and ended with status 1 when the X server went"
        ;;
    *)
        echo "start_cases.sh: no case '$case'" >&2
        exit 2
        ;;
esac
