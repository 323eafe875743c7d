#!/usr/bin/env bash
# The real client in a real X window: it draws, takes a screenshot when F10 (bound to
# `screenshot`) is pressed, and quits cleanly when the window system asks it to close, saving its
# settings. The PNG in "screenshots/" must decode at the window's size and show the frame that was
# drawn.
set -eu
build_dir=$(cd "$1" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    echo "SKIP: no X display (DISPLAY is not set)"
    exit 0
fi
command -v xdotool >/dev/null || { echo "SKIP: xdotool is not installed"; exit 0; }
binary="$build_dir/pindrel"
# A build without generated data (the sanitizer build) names the data directory it uses.
data_dir="$build_dir/data"
if [ ! -d "$data_dir" ]; then
    data_dir=$(sed -n 's/^PINDREL_DATA_DIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
fi
[ -d "$data_dir" ] || { echo "FAIL: no data directory for $build_dir"; exit 1; }

work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
    cd / && rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    cat "$work/out.txt"
    exit 1
}

width=320
height=200
mkdir -p "$work/home"
# Windowed at a size of our own, cleared to yellow, the menus drawn over it and the debug overlay's
# white text on top.
# (Full screen on a display without a window manager leaves the window at its old size while SDL
# reports the screen's, so only part of each frame would reach the window.)
cd "$work"
# env and timeout keep the process id, so the signal below reaches timeout, which passes it on.
env -u PINDREL_NULL_GFX -u PINDREL_NULL_SND -u APPDATA SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
    XDG_DATA_HOME="$work/home" timeout -k 5 60 "$binary" -d "$data_dir" 'cl_version_server ""' \
    "gfx_fullscreen 0" "gfx_screen_width $width" "gfx_screen_height $height" "gfx_clear 1" \
    "debug 1" "player_name Shooter" >"$work/out.txt" 2>&1 &
pid=$!

# Once the frame loop runs (the loading screen is over), F10 goes to the window the pointer is
# in; the shot is taken at the next buffer swap, after that frame was drawn. Only then is the
# window asked to close (SDL turns SIGTERM into the window system's quit request), so the quit
# can never come before the screenshot.
for _ in $(seq 300); do
    grep -q "version 0.5" "$work/out.txt" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
grep -q "graphics could not start" "$work/out.txt" && fail "no window could be opened on $DISPLAY"
window=$(timeout 10 xdotool search --sync --onlyvisible --name "^Pindrel$" 2>/dev/null | head -n 1) || true
[ -n "$window" ] || fail "no window named Pindrel on $DISPLAY"
# On a busy machine the first press can come before the window has the pointer's focus: press
# again every 3 seconds until a shot is saved (only the first shot is read below).
for _ in $(seq 10); do
    xdotool mousemove --window "$window" 10 10
    sleep 0.3
    xdotool key F10
    for _ in $(seq 30); do
        grep -q "saved screenshot to" "$work/out.txt" && break 2
        kill -0 "$pid" 2>/dev/null || break 2
        sleep 0.1
    done
done
grep -q "graphics could not start" "$work/out.txt" && fail "no window could be opened on $DISPLAY"
grep -q "saved screenshot to" "$work/out.txt" || fail "no screenshot was saved"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || fail "the client exited with $status"

user="$work/home/pindrel"
grep -qx 'player_name Shooter' <(tr -d '\r' <"$user/settings.cfg") || fail "settings were not saved on close"
shots=("$user"/screenshots/*.png)
[ -f "${shots[0]}" ] || fail "expected a screenshot, found: ${shots[*]}"

# Decode the PNG in full (chunk CRCs, zlib stream, row filters) and report its size, the colour
# in the middle and how many white pixels the overlay text left in the top-left corner.
result=$(perl -MCompress::Zlib -e '
    local $/; open(my $f, "<:raw", $ARGV[0]) or die "open"; my $png = <$f>;
    substr($png, 0, 8) eq "\x89PNG\r\n\x1a\n" or die "signature";
    my ($pos, $idat, $w, $h) = (8, "");
    while ($pos < length $png) {
        my ($len, $type) = unpack("NA4", substr($png, $pos, 8));
        my $data = substr($png, $pos + 8, $len);
        crc32($type . $data) == unpack("N", substr($png, $pos + 8 + $len, 4)) or die "crc of $type";
        if ($type eq "IHDR") {
            my ($depth, $colour, $c, $fl, $lace);
            ($w, $h, $depth, $colour, $c, $fl, $lace) = unpack("NNCCCCC", $data);
            $depth == 8 && $colour == 6 && $lace == 0 or die "not 8-bit RGBA";
        }
        $idat .= $data if $type eq "IDAT";
        $pos += 12 + $len;
        last if $type eq "IEND";
    }
    my $raw = uncompress($idat) // die "zlib";
    my $stride = 4 * $w;
    length($raw) == $h * ($stride + 1) or die "pixel data does not match the size";
    my @prev = (0) x $stride;
    my (@rows);
    for my $y (0 .. $h - 1) {
        my $filter = ord(substr($raw, $y * ($stride + 1), 1));
        my @cur = unpack("C*", substr($raw, $y * ($stride + 1) + 1, $stride));
        for my $i (0 .. $stride - 1) {
            my $a = $i >= 4 ? $cur[$i - 4] : 0;
            my ($b, $c) = ($prev[$i], $i >= 4 ? $prev[$i - 4] : 0);
            my $p;
            if ($filter == 0) { $p = 0 }
            elsif ($filter == 1) { $p = $a }
            elsif ($filter == 2) { $p = $b }
            elsif ($filter == 3) { $p = int(($a + $b) / 2) }
            elsif ($filter == 4) {
                my $e = $a + $b - $c;
                my ($pa, $pb, $pc) = (abs($e - $a), abs($e - $b), abs($e - $c));
                $p = $pa <= $pb && $pa <= $pc ? $a : $pb <= $pc ? $b : $c;
            } else { die "filter $filter" }
            $cur[$i] = ($cur[$i] + $p) & 255;
        }
        push @rows, [@cur];
        @prev = @cur;
    }
    my $mid = $rows[int($h / 2)];
    my $x = 4 * int($w / 2);
    my $white = 0;
    for my $y (0 .. 20) {
        for my $px (0 .. 100) {
            my @p = @{$rows[$y]}[4 * $px .. 4 * $px + 2];
            $white++ if $p[0] > 200 && $p[1] > 200 && $p[2] > 200;
        }
    }
    print "$w $h $mid->[$x] $mid->[$x + 1] $mid->[$x + 2] $white\n";
' "${shots[0]}") || fail "the screenshot does not decode"
read -r shot_w shot_h r g b white <<<"$result"
[ "$shot_w $shot_h" = "$width $height" ] || fail "screenshot is ${shot_w}x$shot_h, the window ${width}x$height"
# Black would be a buffer never drawn, yellow a frame the menus did not reach.
[ "$r $g $b" != "0 0 0" ] && [ "$r $g $b" != "255 255 0" ] || fail "the middle of the shot is ($r, $g, $b), not the menus drawn over the cleared frame"
[ "$white" -gt 20 ] || fail "no overlay text in the shot ($white white pixels)"
echo "window screenshot ok: ${shot_w}x$shot_h"
