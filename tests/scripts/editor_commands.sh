# editor_load and editor_save from the command line, without a window: every standard map opens
# and saves to a copy that pindrel-map accepts; ".map" is added to a name without it; a missing
# map keeps the one already open; names that leave the maps folder are refused.
set -u
build_dir=$(cd "$1" && pwd)
data_dir="$build_dir/data"
if [ ! -d "$data_dir" ]; then
    data_dir=$(sed -n 's/^PINDREL_DATA_DIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
fi
work=$(mktemp -d)
trap 'cd / && rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; tail -n 20 "$work/out.txt"; exit 1; }
cd "$work"

run() {
    env -u APPDATA PINDREL_NULL_GFX=1 SDL_AUDIODRIVER=dummy XDG_DATA_HOME="$work/home" \
        timeout -k 5 60 "$build_dir/pindrel" -d "$data_dir" 'cl_version_server ""' "$@" quit > "$work/out.txt" 2>&1
}

maps="$work/home/pindrel/maps"
for map in dm1 dm2 ctf1 debug_test debug_test2; do
    run "editor_load $map.map" "editor_save copy_$map.map" || fail "$map: the client exited with $?"
    "$build_dir/pindrel-map" info "$maps/copy_$map.map" > /dev/null || fail "$map: the copy does not pass pindrel-map info"
done

# Names without ".map" get it, as maps are listed by it.
run "editor_load dm1" "editor_save plain" || fail "the client exited with $?"
cmp -s "$maps/copy_dm1.map" "$maps/plain.map" || fail "editor_load dm1 / editor_save plain did not make maps/plain.map"
[ -e "$maps/plain" ] && fail "editor_save wrote a map without its extension"

# A failed load keeps dm1: saving then writes dm1 again.
run "editor_load dm1.map" "editor_load missing.map" "editor_save after_missing.map" || fail "the client exited with $?"
grep -q "failed to load 'maps/missing.map'" "$work/out.txt" || fail "the failed load was not reported"
cmp -s "$maps/copy_dm1.map" "$maps/after_missing.map" || fail "a failed load changed the map"

for bad in ../escape.map /tmp/x.map 'a\b.map' ''; do
    run "editor_save \"$bad\"" || fail "the client exited with $?"
    grep -q "is no valid map name" "$work/out.txt" || fail "'$bad' was not refused"
done
[ -e "$work/home/pindrel/escape.map" ] && fail "a save left the maps folder"
echo ok
