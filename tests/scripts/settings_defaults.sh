#!/usr/bin/env bash
# A client run with default settings writes exactly the "settings.cfg" kept beside this test:
# every saved variable with its default, in its place, then the favourites and the bindings.
set -eu
build_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/data"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u APPDATA -u PINDREL_NULL_GFX SDL_VIDEODRIVER=no-display \
    XDG_DATA_HOME="$work/data" timeout -s KILL 60 "$build_dir/pindrel" quit) >"$work/out.txt" 2>&1 ||
    { echo "FAIL: the client exited with $?"; cat "$work/out.txt"; exit 1; }
settings="$work/data/pindrel/settings.cfg"
expected="$source_dir/tests/data/default_settings.cfg"
if ! cmp -s "$settings" "$expected"; then
    echo "FAIL: settings.cfg differs from $expected"
    diff <(tr -d '\r' <"$expected") <(tr -d '\r' <"$settings") || true
    exit 1
fi
echo "default settings ok"
