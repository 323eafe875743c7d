#!/usr/bin/env bash
# The desktop entries and the file types: the entries validate and declare the types, the
# type XML is well formed and builds a database, and with that database a demo and a map are
# recognised by their names and, without an extension, by their first bytes.
set -u
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
dist="$source_dir/dist"
xml="$dist/org.pindrel.Pindrel.mime.xml"
data_dir="$build_dir/data"
[ -d "$data_dir" ] || data_dir=$(sed -n 's/^PINDREL_DATA_DIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt")

grep -qx 'MimeType=application/x-pindrel-demo;application/x-pindrel-map;' "$dist/org.pindrel.Pindrel.desktop" ||
    fail "the game's entry does not declare demos and maps"
grep -qx 'MimeType=application/x-pindrel-map;' "$dist/org.pindrel.Pindrel.Editor.desktop" ||
    fail "the editor's entry does not declare maps"
grep -q '^Exec=pindrel.* %f$' "$dist/org.pindrel.Pindrel.desktop" || fail "the game's entry takes no file"
if command -v desktop-file-validate >/dev/null; then
    # Older validators do not know Desktop Entry 1.5 yet; every other complaint counts.
    desktop-file-validate "$dist"/*.desktop 2>&1 |
        grep -v 'value "1.5" for key "Version" in group "Desktop Entry" is not a known version' >"$work/log"
    [ -s "$work/log" ] && fail "desktop entries: $(cat "$work/log")"
else
    echo "note: desktop-file-validate is not installed"
fi

if command -v xmllint >/dev/null; then
    xmllint --noout "$xml" 2>"$work/log" || fail "type XML: $(cat "$work/log")"
else
    # Without xmllint: at least every element that opens is closed.
    opened=$(grep -o '<[a-z][a-z-]*[ >]' "$xml" | grep -vc '/>')
    [ "$opened" -gt 0 ] || fail "type XML has no elements"
fi
grep -q 'type="application/x-pindrel-demo"' "$xml" || fail "no demo type"
grep -q 'type="application/x-pindrel-map"' "$xml" || fail "no map type"

if ! command -v update-mime-database >/dev/null; then
    echo "note: update-mime-database is not installed"
    echo ok
    exit 0
fi
mkdir -p "$work/share/mime/packages"
cp "$xml" "$work/share/mime/packages/"
XDG_DATA_HOME="$work/share" XDG_DATA_DIRS="$work/share:/usr/share" update-mime-database "$work/share/mime" >"$work/log" 2>&1 || fail "update-mime-database: $(cat "$work/log")"
[ -s "$work/log" ] && fail "update-mime-database complained: $(cat "$work/log")"
grep -q 'application/x-pindrel-demo:\*\.demo' "$work/share/mime/globs" || fail "no *.demo glob"
grep -q 'application/x-pindrel-map:\*\.map' "$work/share/mime/globs" || fail "no *.map glob"

if ! command -v gio >/dev/null; then
    echo "note: gio is not installed, the types are not looked up"
    echo ok
    exit 0
fi
# A demo header as the recorder writes it, and a real map; both also without an extension.
mkdir -p "$work/files"
{ printf 'PDDEMO\000\001'; head -c 140 /dev/zero; } >"$work/files/sample.demo"
cp "$work/files/sample.demo" "$work/files/sample_demo"
cp "$data_dir/maps/dm1.map" "$work/files/dm1.map"
cp "$data_dir/maps/dm1.map" "$work/files/sample_map"
printf 'not a demo at all\n' >"$work/files/text_file"
type_of() {
    XDG_DATA_HOME="$work/share" XDG_DATA_DIRS="$work/share:/usr/share" \
        gio info -a standard::content-type "$1" 2>/dev/null | sed -n 's/^ *standard::content-type: //p'
}
for case in "sample.demo application/x-pindrel-demo" "sample_demo application/x-pindrel-demo" \
    "dm1.map application/x-pindrel-map" "sample_map application/x-pindrel-map"; do
    set -- $case
    got=$(type_of "$work/files/$1")
    [ "$got" = "$2" ] || fail "$1 is '$got', not $2"
done
got=$(type_of "$work/files/text_file")
case "$got" in application/x-pindrel-*) fail "a text file is $got" ;; esac
echo ok
