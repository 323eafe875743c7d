#!/usr/bin/env bash
# The client's X server dies under it, many times: killed by SIGTERM or SIGKILL at a random moment
# of the first 5 s (during start-up, in the menus), with windows of several sizes, several clients
# at once. Every run must log why, save the settings and exit with status 1 within 2 s of the
# server's death: no SIGPIPE death, no hang in a library call on the dead connection.
# Environment: WINDOW_LOST_RUNS (default 16) runs, WINDOW_LOST_PARALLEL (default 4) at once;
# WINDOW_LOST_DISPLAY_BASE puts slot i on display base+i instead of a number Xvfb picks.
set -u
build_dir=$(cd "$1" && pwd)
command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 0; }
runs=${WINDOW_LOST_RUNS:-16}
parallel=${WINDOW_LOST_PARALLEL:-4}
display_base=${WINDOW_LOST_DISPLAY_BASE:-}
work=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null; cd / && rm -rf "$work"' EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One run in $work/run$1; prints one result line, "ok ..." or "FAIL ...".
one_run() {
    local run=$1 slot=$2
    local dir="$work/run$run"
    mkdir -p "$dir/home"
    local sizes=("320 200" "640 480" "1024 768" "1280 1024")
    local size=(${sizes[RANDOM % 4]})
    local signal=TERM
    ((RANDOM % 2)) && signal=KILL
    local delay_ms=$((RANDOM % 5000))
    # Every third run the main thread sleeps 5 s in its first frame, standing in for a library
    # call that never returns: then only the watch on the connection can end the process.
    local stuck=()
    ((run % 3 == 2)) && stuck=("dbg_hitch 5000")

    local xvfb_pid display_number
    if [ -n "$display_base" ]; then
        display_number=$((display_base + slot))
        Xvfb ":$display_number" -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
        xvfb_pid=$!
        for _ in $(seq 100); do
            [ -S "/tmp/.X11-unix/X$display_number" ] && break
            sleep 0.05
        done
    else
        exec {fd}< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
        xvfb_pid=$!
        read -r -t 10 display_number <&$fd || { echo "FAIL run $run: Xvfb did not start"; return; }
        exec {fd}<&-
    fi

    (cd "$dir" && exec env -u PINDREL_NULL_GFX -u PINDREL_NULL_SND -u APPDATA DISPLAY=":$display_number" \
        SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy XDG_DATA_HOME="$dir/home" "$build_dir/pindrel" \
        'cl_version_server ""' "gfx_fullscreen 0" "gfx_screen_width ${size[0]}" \
        "gfx_screen_height ${size[1]}" "player_name Survivor" "${stuck[@]}" >"$dir/out.txt" 2>&1) &
    local pid=$!
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    kill -"$signal" "$xvfb_pid" 2>/dev/null
    # Kill Xvfb for good and wait until it is gone, so its display number is free for the next run.
    # The 2 s count from there: a server shutting down on loaded cores may take a while to close
    # its connections, and the client cannot learn of the loss before.
    for _ in $(seq 100); do
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -9 "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    local killed_at
    killed_at=$(now_ms)

    local status="" ended_at
    for _ in $(seq 400); do
        if ! kill -0 "$pid" 2>/dev/null; then
            break
        fi
        sleep 0.025
    done
    ended_at=$(now_ms)
    if kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid"
        wait "$pid" 2>/dev/null
        status=hung
    else
        wait "$pid"
        status=$?
    fi
    local took=$((ended_at - killed_at))
    local reason saved=no
    reason=$(sed -n 's/.*lost the connection to the window system (\(.*\))$/\1/p' "$dir/out.txt" | head -n 1)
    grep -qx 'player_name Survivor' <(tr -d '\r' <"$dir/home/pindrel/settings.cfg" 2>/dev/null) && saved=yes
    local what="run $run: ${size[0]}x${size[1]}, SIG$signal after ${delay_ms} ms${stuck[0]:+, main thread stuck}: status $status after ${took} ms, saved $saved, reason: ${reason:-none}"
    if [ "$status" = 1 ] && [ -n "$reason" ] && [ $saved = yes ] && [ "$took" -le 2000 ]; then
        echo "ok $what"
    elif grep -q "graphics could not start" "$dir/out.txt" && [ $saved = yes ] && [ "$status" = 0 ]; then
        # The server died before the client reached it: no window was ever had, nothing was lost.
        echo "ok (no window yet) $what"
    else
        echo "FAIL $what"
        tail -n 5 "$dir/out.txt" | sed 's/^/    /'
    fi
}

started=0
while [ $started -lt "$runs" ]; do
    for slot in $(seq 0 $((parallel - 1))); do
        [ $started -lt "$runs" ] || break
        one_run $started "$slot" >"$work/result$started" 2>/dev/null &
        started=$((started + 1))
    done
    wait
done

for i in $(seq 0 $((runs - 1))); do cat "$work/result$i"; done
failures=$(cat "$work"/result* | grep -c '^FAIL')
echo "$runs runs, $failures failed"
[ "$failures" -eq 0 ]
