#!/usr/bin/env bash
# The HUD in a real X window without a window manager, windowed and with full screen asked for,
# at 800 × 600 and 1920 × 1080 on a larger screen: full screen is then not granted and the window
# keeps its size. Joined to our server, the client's screenshot must have the window's size and
# show the hearts in the top-left corner: a frame drawn for the screen's size would put that
# corner outside the window. Then a window of 800 × 600 resized to 1280 × 720 and to 640 × 900
# while playing: the frames follow it, and quitting saves its last size. The shots are kept in
# $PINDREL_HUD_SHOTS when set.
set -u
build_dir=$(cd "$1" && pwd)
binary="$build_dir/pindrel"
data_dir="$build_dir/data"
if [ ! -d "$data_dir" ]; then
    data_dir=$(sed -n 's/^PINDREL_DATA_DIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
fi
command -v Xvfb > /dev/null && command -v xdotool > /dev/null || { echo "SKIP: no Xvfb or xdotool"; exit 0; }
if grep -q "^PINDREL_SANITIZE:BOOL=ON" "$build_dir/CMakeCache.txt" 2>/dev/null; then
    echo "SKIP: sanitizer build (software frames at 1920 x 1080 are too slow there)"
    exit 0
fi

work=$(mktemp -d)
pid=""
server_pid=""
xvfb_pid=""
cleanup() {
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    cd / && rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    tail -n 30 "$work/out.txt"
    exit 1
}

exec 3< <(Xvfb -displayfd 1 -screen 0 2560x1440x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 10 display_number <&3 || { echo "SKIP: Xvfb did not start"; exit 0; }
export DISPLAY=":$display_number"

mkdir -p "$work/server/maps"
cp "$data_dir/maps/dm1.map" "$work/server/maps/dm1.map" || fail "no map"
(cd "$work/server" && exec "$build_dir/pindrel-server" -d "$work/server" "sv_port 0" "sv_bindaddr 127.0.0.1" \
    > "$work/server.txt" 2>&1) &
server_pid=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/server.txt" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { cp "$work/server.txt" "$work/out.txt"; fail "the server did not start"; }

# Red pixels of the hearts in the top-left corner (the HUD is 300 units high; the hearts run from
# 5 to 125 across and 5 to 15 down), and the shot's size.
hearts() {
    perl -MCompress::Zlib -e '
        local $/; open(my $f, "<:raw", $ARGV[0]) or die; my $png = <$f>;
        my ($pos, $idat, $w, $h) = (8, "");
        while ($pos < length $png) {
            my ($len, $type) = unpack("NA4", substr($png, $pos, 8));
            my $data = substr($png, $pos + 8, $len);
            ($w, $h) = unpack("NN", $data) if $type eq "IHDR";
            $idat .= $data if $type eq "IDAT";
            $pos += 12 + $len;
        }
        my $raw = uncompress($idat) // die;
        my $stride = 4 * $w;
        my $u = $h / 300;
        my ($rows, $cols) = (int(18 * $u), int(130 * $u));
        my @prev = (0) x $stride;
        my $red = 0;
        for my $y (0 .. $rows) {
            my $filter = ord(substr($raw, $y * ($stride + 1), 1));
            my @cur = unpack("C*", substr($raw, $y * ($stride + 1) + 1, $stride));
            for my $i (0 .. $stride - 1) {
                my $a = $i >= 4 ? $cur[$i - 4] : 0;
                my ($b, $c) = ($prev[$i], $i >= 4 ? $prev[$i - 4] : 0);
                my $p = $filter == 1 ? $a : $filter == 2 ? $b : $filter == 3 ? int(($a + $b) / 2) : 0;
                if ($filter == 4) {
                    my $e = $a + $b - $c;
                    my ($pa, $pb, $pc) = (abs($e - $a), abs($e - $b), abs($e - $c));
                    $p = $pa <= $pb && $pa <= $pc ? $a : $pb <= $pc ? $b : $c;
                }
                $cur[$i] = ($cur[$i] + $p) & 255;
            }
            for my $x (0 .. $cols) {
                my ($r, $g, $bl) = @cur[4 * $x .. 4 * $x + 2];
                $red++ if $r > 180 && $g < 90 && $bl < 90;
            }
            @prev = @cur;
        }
        print "$w $h $red\n";
    ' "$1"
}

# size:fullscreen[:sizes the window is given in turn]
for case in 800x600:1 800x600:0 1920x1080:1 1920x1080:0 800x600:0:1280x720,640x900; do
    IFS=: read -r size fullscreen resizes <<<"$case"
    width=${size%x*}
    height=${size#*x}
    home="$work/home_${case//[:,]/_}"
    mkdir -p "$home"
    env -u PINDREL_NULL_GFX -u PINDREL_NULL_SND -u APPDATA SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
        XDG_DATA_HOME="$home" timeout -k 5 120 "$binary" -d "$data_dir" 'cl_version_server ""' \
        "cl_show_welcome 0" "gfx_fullscreen $fullscreen" "gfx_screen_width $width" \
        "gfx_screen_height $height" "connect 127.0.0.1:$port" > "$work/out.txt" 2>&1 &
    pid=$!
    for _ in $(seq 300); do
        grep -q "entered and joined the game" "$work/out.txt" && break
        kill -0 "$pid" 2>/dev/null || fail "the client ended early"
        sleep 0.1
    done
    grep -q "entered and joined the game" "$work/out.txt" || fail "the client did not join ($size, full screen $fullscreen)"
    window=$(timeout 10 xdotool search --sync --onlyvisible --name "^Pindrel$" 2>/dev/null | head -n 1) || true
    [ -n "$window" ] || fail "no window ($size, full screen $fullscreen)"
    shots=0
    for resize in "" ${resizes//,/ }; do
        if [ -n "$resize" ]; then
            width=${resize%x*}
            height=${resize#*x}
            xdotool windowsize "$window" "$width" "$height"
        fi
        # The pib spawns a moment after joining; shots are taken until one shows the hearts or
        # ten were taken.
        best=""
        for _ in $(seq 10); do
            shots=$((shots + 1))
            xdotool mousemove --window "$window" 10 10
            sleep 0.5
            xdotool key --window "$window" F10
            for _ in $(seq 50); do
                [ "$(grep -c "saved screenshot to" "$work/out.txt")" -ge "$shots" ] && break
                sleep 0.1
            done
            shot=$(ls -t "$home"/pindrel/screenshots/*.png 2>/dev/null | head -n 1)
            [ -n "$shot" ] || continue
            best=$(hearts "$shot") || fail "the shot does not decode"
            [ "${best##* }" -gt 20 ] && break
        done
        [ -n "$best" ] || fail "no screenshot ($size, full screen $fullscreen)"
        read -r shot_w shot_h red <<<"$best"
        [ "$shot_w $shot_h" = "$width $height" ] || fail "the shot is ${shot_w}x$shot_h, the window ${width}x$height (full screen $fullscreen)"
        [ "$red" -gt 20 ] || fail "no hearts in the top-left corner at ${width}x$height, full screen $fullscreen ($red red pixels)"
        if [ -n "${PINDREL_HUD_SHOTS:-}" ]; then
            mkdir -p "$PINDREL_HUD_SHOTS"
            cp "$shot" "$PINDREL_HUD_SHOTS/hud_${size}_fullscreen${fullscreen}${resize:+_resized_$resize}.png"
        fi
        echo "hud ok: ${width}x$height${resize:+ (resized)}, full screen $fullscreen, $red red pixels"
    done
    if [ -n "$resizes" ]; then
        # Quit the normal way: the settings are written.
        # The window is gone before the last key is let go: xdotool's complaint is no failure.
        xdotool key --window "$window" ctrl+shift+q 2>/dev/null
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$pid" 2>/dev/null && fail "the client did not quit"
        settings="$home/pindrel/settings.cfg"
        grep -q "^gfx_screen_width $width.$" "$settings" && grep -q "^gfx_screen_height $height.$" "$settings" ||
            fail "settings.cfg does not keep the window's last size ${width}x$height: $(grep gfx_screen "$settings" | tr -d '\r')"
        echo "resized window saved as ${width}x$height"
    else
        kill -TERM "$pid"
    fi
    wait "$pid"
    pid=""
done
