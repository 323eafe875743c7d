# pindrel-map info: a sound map passes; every truncation and many corruptions fail with one line
# of reason and never crash.
set -u
build=$1
tool="$build/pindrel-map"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$tool" sample "$work/sample.map" || fail "sample map not written"
"$tool" info "$work/sample.map" > "$work/out" 2> "$work/err" || fail "sample map rejected: $(cat "$work/err")"
grep -q '^checksum: [0-9a-f]\{8\}$' "$work/out" || fail "no checksum line"
grep -q 'layer 2: tiles 40x24, image -1, game' "$work/out" || fail "game layer not listed"
[ -s "$work/err" ] && fail "faults reported for a sound map: $(cat "$work/err")"

size=$(stat -c %s "$work/sample.map")
check_rejected() {   # file, what
    "$tool" info "$1" > /dev/null 2> "$work/err"
    rc=$?
    [ $rc -ge 128 ] && fail "$2: crashed with $rc"
    [ $rc -eq 0 ] && return 1
    [ "$(wc -l < "$work/err")" -ge 1 ] || fail "$2: no reason given"
    head -n 1 "$work/err" | grep -q '^pindrel-map: ' || fail "$2: reason not prefixed: $(head -n 1 "$work/err")"
    return 0
}

for cut in 0 1 35 36 60 100 200 $((size / 2)) $((size - 1)); do
    head -c "$cut" "$work/sample.map" > "$work/cut.map"
    check_rejected "$work/cut.map" "cut at $cut" || fail "cut at $cut accepted"
    [ "$(wc -l < "$work/err")" -eq 1 ] || fail "cut at $cut: more than one line: $(cat "$work/err")"
done

# Flip bytes all over the file: whatever is accepted must be accepted cleanly, nothing may crash.
rejected=0
for at in $(seq 0 37 $((size - 1))); do
    cp "$work/sample.map" "$work/bad.map"
    printf '\377' | dd of="$work/bad.map" bs=1 seek="$at" conv=notrunc status=none
    if check_rejected "$work/bad.map" "byte $at"; then rejected=$((rejected + 1)); fi
done
[ $rejected -gt 0 ] || fail "no corruption was noticed"

# Group 1 (parallax 100) made to start at layer 0 again, inside group 0's layers: the game refuses
# such a map, so the diagnostic must too.
perl -0777 -pe 's/\x64\0\0\0\x64\0\0\0\x01\0\0\0\x02\0\0\0/\x64\0\0\0\x64\0\0\0\0\0\0\0\x02\0\0\0/' \
    "$work/sample.map" > "$work/overlap.map"
cmp -s "$work/sample.map" "$work/overlap.map" && fail "group 1 not found to patch"
check_rejected "$work/overlap.map" "overlapping groups" || fail "overlapping groups accepted"
grep -q "group 1: layers 0+2 reach back" "$work/err" || fail "overlap not named: $(cat "$work/err")"

"$tool" info "$work/missing.map" 2> "$work/err" && fail "missing file accepted"
grep -q 'missing.map' "$work/err" || fail "missing file not named"
echo "ok ($rejected corruptions rejected)"
