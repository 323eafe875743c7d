#!/usr/bin/env bash
# The whole-program figures of the client on the display in $DISPLAY (an X server with a screen of
# at least 1920 × 1080, e.g. Xvfb with Mesa's software renderer), each against its reference
# measured in the same run, five runs each, printed as min / median / max:
#   launch to the first menus frame ("quit" on the command line) ÷ a program that opens a GL
#     window, clears, swaps once and exits (bench/window_reference_bench once);
#   CPU seconds per wall second of the idle menus at 1280 × 720, no input, ÷ 0.3;
#   the same of an online client whose window is hidden ÷ 0.3 (and that it stayed online), and of
#     one whose window is shown but has lost the focus;
#   in-game frames per second at 1920 × 1080 on dm1 with 3 pibs (2 bots) ÷ clear-and-swap frames
#     per second at that size (window_reference_bench frames).
# Usage: bench/client_figures.sh BUILD_DIR [RUNS]
set -u
build_dir=$(cd "$1" && pwd)
runs=${2:-5}
client="$build_dir/pindrel"
reference="$build_dir/bench/window_reference_bench"
data_dir="$build_dir/data"
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY"; exit 1; }
command -v xdotool > /dev/null || { echo "no xdotool"; exit 1; }
export SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy
unset PINDREL_NULL_GFX PINDREL_NULL_SND
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -9 "$p" 2> /dev/null; done
    cd / && rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
# utime + stime of a process in seconds
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"; }
# min / median / max of the numbers on stdin
summary() { sort -g | awk '{ v[NR] = $1 } END { printf "min %.3f median %.3f max %.3f\n", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
run_client() {   # home, log, arguments...
    local home=$1 log=$2
    shift 2
    mkdir -p "$home"
    XDG_DATA_HOME="$home" "$client" -d "$data_dir" 'cl_version_server ""' "cl_show_welcome 0" \
        "gfx_vsync 0" "$@" > "$log" 2>&1 &
    echo $!
}
wait_for() {   # log, text, seconds
    for _ in $(seq $(($3 * 10))); do
        grep -q "$2" "$1" && return 0
        sleep 0.1
    done
    return 1
}
cpu_over() {   # pid, seconds: CPU seconds per wall second
    local c0 t0 c1 t1
    c0=$(cpu_of "$1") t0=$(now)
    sleep "$2"
    c1=$(cpu_of "$1") t1=$(now)
    echo "($c1 - $c0) / ($t1 - $t0)" | bc -l
}

echo "== launch to the first menus frame ÷ GL window open, clear, swap, exit"
for i in $(seq "$runs"); do
    t0=$(now)
    WIDTH=1280 HEIGHT=720 "$reference" once
    t1=$(now)
    XDG_DATA_HOME="$work/launch$i" "$client" -d "$data_dir" 'cl_version_server ""' "gfx_screen_width 1280" \
        "gfx_screen_height 720" quit > "$work/launch$i.txt" 2>&1
    t2=$(now)
    echo "$t0 $t1 $t2" | awk '{ printf "%.3f %.3f %.2f\n", $3 - $2, $2 - $1, ($3 - $2) / ($2 - $1) }'
done > "$work/launch.txt"
echo "client s:    $(awk '{ print $1 }' "$work/launch.txt" | summary)"
echo "reference s: $(awk '{ print $2 }' "$work/launch.txt" | summary)"
echo "ratio:       $(awk '{ print $3 }' "$work/launch.txt" | summary)"

echo "== idle menus at 1280x720: cores ÷ 0.3"
for i in $(seq "$runs"); do
    pid=$(run_client "$work/idle$i" "$work/idle$i.txt" "gfx_screen_width 1280" "gfx_screen_height 720")
    pids+=("$pid")
    sleep 5   # past start-up and the 3 s without input
    cpu_over "$pid" 5
    kill "$pid"
done > "$work/idle.txt"
echo "cores: $(summary < "$work/idle.txt")"
echo "ratio: $(awk '{ print $1 / 0.3 }' "$work/idle.txt" | summary)"

mkdir -p "$work/server/maps"
cp "$data_dir/maps/dm1.map" "$work/server/maps/" || exit 1
(cd "$work/server" && exec "$build_dir/pindrel-server" -d "$work/server" "sv_port 0" "sv_bindaddr 127.0.0.1" \
    "sv_map dm1" "sv_bots 2" > "$work/server.txt" 2>&1) &
pids+=($!)
wait_for "$work/server.txt" "listening on port" 10 || { echo "the server did not start"; exit 1; }
port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/server.txt" | head -n 1)

# An online client whose window is put out of the way by `$2` (called with the window): its cores
# over 5 s and whether it lost the server, five runs in "$work/$1.txt".
online_cores() {
    local log pid window cores
    for i in $(seq "$runs"); do
        log="$work/$1$i.txt"
        pid=$(run_client "$work/$1$i" "$log" "gfx_screen_width 1280" "gfx_screen_height 720" \
            "connect 127.0.0.1:$port")
        pids+=("$pid")
        wait_for "$log" "entered and joined the game" 30 || { echo "did not join"; continue; }
        window=$(xdotool search --sync --pid "$pid" --name "^Pindrel$" 2> /dev/null | head -n 1)
        $2 "$window"
        sleep 2
        cores=$(cpu_over "$pid" 5)
        echo "$cores $(grep -c "offline error" "$log")"
        kill "$pid"
    done > "$work/$1.txt"
    echo "cores: $(awk '{ print $1 }' "$work/$1.txt" | summary) (runs that lost the server: $(awk '$2 > 0' "$work/$1.txt" | wc -l))"
    echo "ratio: $(awk '{ print $1 / 0.3 }' "$work/$1.txt" | summary)"
}
hide() { xdotool windowunmap "$1"; }
root=$(xdotool search --maxdepth 0 --name "" | head -n 1)
unfocus() { xdotool windowfocus "$root"; }   # the focus goes to the desktop; the window stays in view

echo "== online with the window hidden: cores ÷ 0.3"
online_cores hidden hide
echo "== online with the window shown but unfocused: cores ÷ 0.3"
online_cores unfocused unfocus

echo "== in game at 1920x1080, dm1, 3 pibs: frames/s ÷ clear-and-swap frames/s"
for i in $(seq "$runs"); do
    ref=$(WIDTH=1920 HEIGHT=1080 "$reference" frames 200 | awk '{ print $1 }')
    log="$work/game$i.txt"
    pid=$(run_client "$work/game$i" "$log" "gfx_screen_width 1920" "gfx_screen_height 1080" "cl_refresh_rate 1000" \
        "dbg_fps_log 1" "connect 127.0.0.1:$port")
    pids+=("$pid")
    wait_for "$log" "entered and joined the game" 30 || { echo "did not join"; continue; }
    sleep 7
    fps=$(sed -n 's/.*\] *\([0-9]*\) frames in the last second.*/\1/p;s/.*: \([0-9]*\) frames in the last second.*/\1/p' "$log" | tail -n 5 | summary | awk '{ print $4 }')
    kill "$pid"
    echo "$fps $ref" | awk '{ printf "%.1f %.1f %.3f\n", $1, $2, $1 / $2 }'
done > "$work/game.txt"
echo "client frames/s:    $(awk '{ print $1 }' "$work/game.txt" | summary)"
echo "reference frames/s: $(awk '{ print $2 }' "$work/game.txt" | summary)"
echo "ratio:              $(awk '{ print $3 }' "$work/game.txt" | summary)"
