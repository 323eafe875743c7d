#!/usr/bin/env bash
# Installing and packaging: `cmake --install` into a scratch prefix under DESTDIR lays out the
# programs, the data, the desktop entries, the metainfo, the icons and the service unit; the
# installed client, started from another working directory, finds its data; the desktop entries
# and the metainfo validate (where the validators are installed); the Debian package builds,
# declares its dependencies, and its programs answer --version after `dpkg -x`.
set -u
build_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    [ -f "$work/log" ] && tail -20 "$work/log"
    exit 1
}

prefix=/opt/pindrel-test
DESTDIR="$work/destdir" cmake --install "$build_dir" --prefix "$prefix" >"$work/log" 2>&1 || fail "install"
root="$work/destdir$prefix"
for f in bin/pindrel bin/pindrel-server bin/pindrel-map share/pindrel/data/game.png \
    share/pindrel/data/fonts/default_font12.tfnt share/doc/pindrel/README.md \
    share/applications/org.pindrel.Pindrel.desktop share/applications/org.pindrel.Pindrel.Editor.desktop \
    share/metainfo/org.pindrel.Pindrel.metainfo.xml share/mime/packages/org.pindrel.Pindrel.xml lib/systemd/system/pindrel-server.service \
    bin/pindrel-master bin/pindrel-version lib/systemd/system/pindrel-master.service; do
    [ -e "$root/$f" ] || fail "not installed: $f"
done
grep -qx "ExecStart=$prefix/bin/pindrel-server" "$root/lib/systemd/system/pindrel-server.service" ||
    fail "the unit does not start the installed server"
# Each icon is a PNG of its own size (width and height from the IHDR chunk).
for size in 48 64 128 256; do
    icon="$root/share/icons/hicolor/${size}x${size}/apps/pindrel.png"
    [ -f "$icon" ] || fail "no ${size}px icon"
    dims=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3 * 256 + $4, $7 * 256 + $8}')
    [ "$dims" = "$size $size" ] || fail "${size}px icon is $dims"
done

# The installed client, from anywhere, finds share/pindrel/data beside its bin folder.
mkdir -p "$work/elsewhere" "$work/home"
(cd "$work/elsewhere" && env -u DISPLAY -u APPDATA PINDREL_NULL_GFX=1 XDG_DATA_HOME="$work/home" \
    timeout -s KILL 60 "$root/bin/pindrel" quit) >"$work/log" 2>&1 || fail "installed client exited with $?"
grep -q "engine/datadir\]: *$root/bin/../share/pindrel/data$" "$work/log" || fail "data directory not found"
grep -q "failed to open file" "$work/log" && fail "a data file was missing"
[ -e "$work/elsewhere/data" ] && fail "the client wrote into the working directory"

if command -v desktop-file-validate >/dev/null; then
    # Older validators do not know Desktop Entry 1.5 yet; every other complaint counts.
    desktop-file-validate "$root"/share/applications/*.desktop 2>&1 |
        grep -v 'value "1.5" for key "Version" in group "Desktop Entry" is not a known version' >"$work/log"
    [ -s "$work/log" ] && fail "desktop entries: $(cat "$work/log")"
else
    echo "note: desktop-file-validate is not installed"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$root/share/metainfo/org.pindrel.Pindrel.metainfo.xml" >"$work/log" 2>&1 ||
        fail "metainfo does not validate"
else
    echo "note: appstreamcli is not installed"
fi

# The Debian package.
(cd "$work" && cpack -G DEB -B "$work/pkg" --config "$build_dir/CPackConfig.cmake") >"$work/log" 2>&1 ||
    fail "cpack"
deb=$(ls "$work"/pkg/pindrel_0.5.1_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no package"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libsdl2-2.0-0 libpng16-16 libwavpack1 zlib1g; do
    echo "$depends" | grep -q "$d" || fail "package does not depend on $d: $depends"
done
dpkg -x "$deb" "$work/root" || fail "dpkg -x"
[ -e "$work/root/usr/share/pindrel/data/game.png" ] || fail "package without data"
grep -qx "ExecStart=/usr/bin/pindrel-server" "$work/root/usr/lib/systemd/system/pindrel-server.service" ||
    fail "the packaged unit does not start /usr/bin/pindrel-server"
for program in pindrel pindrel-server; do
    out=$(cd "$work/elsewhere" && "$work/root/usr/bin/$program" --version) || fail "installed $program --version"
    echo "$out" | grep -qx "$program 0.5.1" || fail "installed $program --version: $out"
done
echo "ok"
