#!/usr/bin/env bash
# Settings survive a run without a display: the first run sets three values and quits, the
# second run with no arguments must read the file back and keep every value.
set -eu
build_dir=$1
binary="$build_dir/pindrel"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No display: SDL may still find an off-screen driver on its own, so name one that no build has.
run() {
    (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u APPDATA -u PINDREL_NULL_GFX SDL_VIDEODRIVER=no-display \
        XDG_DATA_HOME="$work/data" timeout -s KILL 60 "$binary" "$@") >"$work/out.txt" 2>&1
}
fail() {
    echo "FAIL: $*"
    cat "$work/out.txt"
    exit 1
}

mkdir -p "$work/data"
run "player_name Tester" "ui_scale 0" "snd_rate 44100" quit || fail "first run exited with $?"
settings="$work/data/pindrel/settings.cfg"
[ -f "$settings" ] || fail "no settings.cfg"
for sub in screenshots maps downloadedmaps demos; do
    [ -d "$work/data/pindrel/$sub" ] || fail "missing $sub"
done

# Every line ends in CR LF.
if tr -d '\r' <"$settings" | cmp -s - "$settings"; then fail "no CR LF line ends"; fi
[ "$(grep -c $'\r$' "$settings")" = "$(wc -l <"$settings")" ] || fail "a line without CR LF"

plain=$(tr -d '\r' <"$settings")
[ "$(echo "$plain" | sed -n 1p)" = "cl_predict 1" ] || fail "first line: $(echo "$plain" | sed -n 1p)"
[ "$(echo "$plain" | sed -n 2p)" = "cl_nameplates 1" ] || fail "second line"
[ "$(echo "$plain" | sed -n 3p)" = "cl_nameplates_always 0" ] || fail "third line"
echo "$plain" | grep -Eq '^player_name "?Tester"?$' || fail "player_name"
echo "$plain" | grep -qx 'ui_scale 1' || fail "ui_scale"
echo "$plain" | grep -qx 'snd_rate 44100' || fail "snd_rate"
for absent in sv_ dbg_ debug password cl_editor cl_eventthread inp_grab; do
    if echo "$plain" | grep -q "^$absent"; then fail "$absent is saved"; fi
done

grep -q "graphics could not start" "$work/out.txt" || fail "graphics started without a display"

cp "$settings" "$work/first.cfg"
run || fail "second run exited with $?"
cmp -s "$settings" "$work/first.cfg" || fail "second run changed the settings: $(diff "$work/first.cfg" "$settings")"
echo "settings round trip ok"
