# The editor driven through real key and mouse events on its own X server: switch to the editor,
# pick a tile from the palette, paint, save under a typed name, undo and redo with the keyboard,
# test-play the map on our own server, and quit, which asks first while there are unsaved
# changes. The saved files must pass
# pindrel-map info, and undo/redo must give back the files saved before.
set -u
build_dir=$(cd "$1" && pwd)
binary="$build_dir/pindrel"
data_dir="$build_dir/data"
if [ ! -d "$data_dir" ]; then
    data_dir=$(sed -n 's/^PINDREL_DATA_DIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
fi
command -v Xvfb > /dev/null && command -v xdotool > /dev/null || { echo "SKIP: no Xvfb or xdotool"; exit 0; }
# Every step waits for frames of a software-rendered window; a sanitizer build draws too slowly
# for that on a loaded machine (the same code runs there in editor_frame_test and the fuzzer).
if grep -q "^PINDREL_SANITIZE:BOOL=ON" "$build_dir/CMakeCache.txt" 2>/dev/null; then
    echo "SKIP: sanitizer build"
    exit 0
fi

work=$(mktemp -d)
pid=""
xvfb_pid=""
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    cd / && rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    tail -n 30 "$work/out.txt"
    exit 1
}

# A display of our own, so no other test's window takes these events.
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 10 display_number <&3 || { echo "SKIP: Xvfb did not start"; exit 0; }
export DISPLAY=":$display_number"

mkdir -p "$work/home"
cd "$work"
env -u PINDREL_NULL_GFX -u PINDREL_NULL_SND -u APPDATA SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
    XDG_DATA_HOME="$work/home" timeout -k 5 180 "$binary" -d "$data_dir" 'cl_version_server ""' \
    "gfx_fullscreen 0" "gfx_screen_width 800" "gfx_screen_height 600" "inp_mousesens 100" \
    >"$work/out.txt" 2>&1 &
pid=$!

window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name ".*" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the client ended early"
    sleep 0.1
done
[ -n "$window" ] || fail "no window appeared"
xdotool windowfocus --sync "$window" 2>/dev/null || true
# Each step waits until the client has read the events before it: F10 takes a screenshot at the
# end of the frame that read it, and X delivers a window's events in order. No step relies on
# how long a frame takes; each waits on the client with a generous bound.
shots() { grep -c "saved screenshot to" "$work/out.txt"; }
wait_shots() {   # count, tenths of a second
    for _ in $(seq "$2"); do
        [ "$(shots)" -ge "$1" ] && return 0
        kill -0 "$pid" 2>/dev/null || fail "the client ended early"
        sleep 0.1
    done
    return 1
}
# The frame loop runs once start-up has logged the version.
for _ in $(seq 600); do
    grep -q "\[client\]: version" "$work/out.txt" && break
    sleep 0.1
done
# Until the window has the keyboard a press may be lost: F10 again after 10 s without a shot
# (far longer than any one frame, so a slow shot is not asked twice).
for _ in $(seq 6); do
    xdotool key F10
    wait_shots 1 100 && break
done
[ "$(shots)" -ge 1 ] || fail "the client took no key press"
taken=$(shots)
frame() {
    taken=$((taken + 1))
    xdotool key F10
    wait_shots "$taken" 600 || fail "the client drew no frame for 60 s"
}
# Waits up to 60 s for a file to appear or change (its checksum differs from $2).
wait_file() {
    for _ in $(seq 300); do
        [ -f "$1" ] && [ "$(cksum < "$1")" != "${2:-}" ] && return 0
        sleep 0.2
    done
    return 1
}
# The editor's cursor moves by the pointer's motion (the client warps the pointer back to the
# window centre every frame).
move() {
    # A motion larger than the window is given in steps, each within it.
    local dx=$1 dy=$2 sx sy
    while [ "$dx" != 0 ] || [ "$dy" != 0 ]; do
        sx=$(( dx < -400 ? -400 : dx > 399 ? 399 : dx ))
        sy=$(( dy < -300 ? -300 : dy > 299 ? 299 : dy ))
        xdotool mousemove_relative -- "$sx" "$sy"
        frame
        dx=$((dx - sx))
        dy=$((dy - sy))
    done
}
press() { xdotool mousedown 1; frame; }
release() { xdotool mouseup 1; frame; }
key() { xdotool key "$@"; frame; }

# The switch is logged (the window has the keyboard by now).
key ctrl+shift+e
[ "$(grep -o "editor o[nf]*" "$work/out.txt" | tail -n 1)" = "editor on" ] || fail "ctrl+shift+e did not open the editor"
move -1600 -1200   # to the top-left corner, wherever the cursor was

# Space shows the palette on a 512-unit square in the map view; tile 1 is its second tile. The
# grab is logged.
xdotool keydown space
frame
move 223 65
press
release
grep -q "grabbing 48" "$work/out.txt" || fail "no tile was picked from the palette"
xdotool keyup space
frame

# Paint a short stroke in the middle of the view.
move 177 235
press
frame
move 40 0
move 40 0
frame
release

# Ctrl+S without a file name asks for one; its name field has the keyboard: type, Return.
key ctrl+s
frame
xdotool type --delay 50 "painted.map"
frame
key Return
maps_dir="$work/home/pindrel/maps"
wait_file "$maps_dir/painted.map" || fail "painted.map was not saved"
cp "$maps_dir/painted.map" "$work/first.map"

# Undo the stroke and save over the same file (Ctrl+S now knows the name), redo and save again.
key ctrl+z
key ctrl+s
wait_file "$maps_dir/painted.map" "$(cksum < "$work/first.map")" || fail "the undone map was not saved"
cp "$maps_dir/painted.map" "$work/undone.map"
key ctrl+shift+z
"$build_dir/pindrel-map" info "$work/first.map" > /dev/null || fail "the saved map does not pass pindrel-map info"
"$build_dir/pindrel-map" info "$work/undone.map" > /dev/null || fail "the undone map does not pass pindrel-map info"
cmp -s "$work/first.map" "$work/undone.map" && fail "undo changed nothing in the saved file"

# Unsaved changes (the redo): closing the window asks instead of quitting. The signal goes to
# the client itself (SDL turns it into the window's close request), not to timeout, which would
# kill it a little later.
client=$(pgrep -P "$pid" | head -n 1)
[ -n "$client" ] || fail "no client process under timeout"
kill -TERM "$client"
frame
frame   # the newest shot shows the question
kill -0 "$client" 2>/dev/null || fail "the client quit with unsaved changes"
if [ -n "${PINDREL_EDITOR_SHOTS:-}" ]; then
    shot=$(ls -t "$work/home/pindrel/screenshots"/screenshot*.png | head -n 1)
    [ -n "$shot" ] && cp "$shot" "$PINDREL_EDITOR_SHOTS/800x600_quit_question.png"
fi
key ctrl+s
wait_file "$maps_dir/painted.map" "$(cksum < "$work/undone.map")" || fail "the redone map was not saved"
cmp -s "$work/first.map" "$maps_dir/painted.map" || fail "redo did not give back the painted map"

# Test play: F9 saves a copy, starts our server on it and joins it.
key F9
for _ in $(seq 300); do
    grep -q "player is online" "$work/out.txt" && break
    sleep 0.2
done
grep -q "player is online" "$work/out.txt" || fail "test play did not join a server"
[ -f "$maps_dir/testplay.map" ] || fail "test play saved no map"
server=$(pgrep -P "$client" | head -n 1)
[ -n "$server" ] || fail "no test play server under the client"
key ctrl+shift+e

# Saved now: closing quits, and the test server goes with the client.
kill -TERM "$client"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || fail "the client exited with $status"
for _ in $(seq 300); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$server" 2>/dev/null && fail "the test play server outlived the client"
echo "ok"
