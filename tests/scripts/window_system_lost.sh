#!/usr/bin/env bash
# The client's X server dies under it: the client logs why, saves its settings and exits with a
# non-zero status within seconds, instead of spinning on the dead connection.
set -eu
build_dir=$(cd "$1" && pwd)
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 0; }
work=$(mktemp -d)
xvfb_pid=""
pid=""
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill -9 "$xvfb_pid" 2>/dev/null || true
    cd / && rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    cat "$work/out.txt" 2>/dev/null | tail -n 30
    exit 1
}

# Our own display, on a number the server picks.
exec 3< <(exec Xvfb -displayfd 1 -screen 0 640x480x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 10 display_number <&3 || fail "Xvfb did not start"

mkdir -p "$work/home"
cd "$work"
env -u PINDREL_NULL_GFX -u PINDREL_NULL_SND -u APPDATA DISPLAY=":$display_number" SDL_VIDEODRIVER=x11 \
    SDL_AUDIODRIVER=dummy XDG_DATA_HOME="$work/home" timeout -k 5 60 "$build_dir/pindrel" \
    'cl_version_server ""' "gfx_fullscreen 0" "gfx_screen_width 320" "gfx_screen_height 200" \
    "player_name Survivor" >"$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 200); do
    grep -q "version 0.5" "$work/out.txt" && break
    kill -0 "$pid" 2>/dev/null || fail "the client ended before the X server went away"
    sleep 0.05
done
grep -q "version 0.5" "$work/out.txt" || fail "the client did not start its frame loop"
sleep 0.5   # a few frames

kill -9 "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -ne 0 ] || fail "the client exited with status 0"
[ "$status" -ne 124 ] && [ "$status" -ne 137 ] || fail "the client hung after the X server went away"
grep -q "lost the connection to the window system" "$work/out.txt" || fail "the reason was not logged"
grep -qx 'player_name Survivor' <(tr -d '\r' <"$work/home/pindrel/settings.cfg") || fail "settings were not saved"
echo "window system lost ok (status $status)"
