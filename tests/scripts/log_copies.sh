#!/usr/bin/env bash
# Every program prints each log line once on the terminal: the log goes to standard output, and
# standard error carries only what fails before the log exists (a tool's error, a bad option).
set -u
build_dir=$(cd "$1" && pwd)
data=$(sed -n "s/^PINDREL_DATA_DIR:[A-Z]*=//p" "$build_dir/CMakeCache.txt")
data=${data:-$build_dir/data}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Copies of lines holding $2 across standard output and standard error.
copies() { cat "$work/out" "$work/err" | grep -c -F -- "$1"; }

check() {   # program, line, whether it is the log's (1) or an error before any log (0)
    local n
    n=$(copies "$2")
    [ "$n" -eq 1 ] || fail "$1: '$2' printed $n times"
    if [ "$3" = 1 ] && grep -q '^\[[0-9a-f]\{8\}\]\[' "$work/err"; then
        fail "$1: log lines on standard error: $(head -1 "$work/err")"
    fi
}

run() {   # program, arguments...: runs to its end in a scratch home
    local program=$1
    shift
    (cd "$work" && env -u DISPLAY XDG_DATA_HOME="$work/home" PINDREL_NULL_GFX=1 SDL_AUDIODRIVER=dummy \
        timeout -s KILL 60 "$build_dir/$program" "$@") >"$work/out" 2>"$work/err"
}

# A service: started, its port line awaited, then ended as an operator would.
run_service() {
    local program=$1
    shift
    (cd "$work" && exec env XDG_DATA_HOME="$work/home" "$build_dir/$program" "$@") >"$work/out" 2>"$work/err" &
    local pid=$!
    # A bound for a loaded machine, not a pace: the loop ends as soon as the line is there.
    for _ in $(seq 1200); do
        grep -q "listening on port" "$work/out" "$work/err" && break
        sleep 0.05
    done
    kill -TERM $pid 2>/dev/null
    wait $pid 2>/dev/null
}

run pindrel "cl_version_server \"\"" "snd_enable 0" "echo marker" quit
check pindrel "running on" 1

run_service pindrel-server -d "$data" "sv_port 0" "sv_bindaddr 127.0.0.1"
check pindrel-server "listening on port" 1
run_service pindrel-master "bindaddr 127.0.0.1" "port 0"
check pindrel-master "listening on port" 1
run_service pindrel-version "bindaddr 127.0.0.1" "port 0"
check pindrel-version "listening on port" 1

run pindrel-map info "$work/missing.map"
check pindrel-map "missing.map" 0
run pindrel-assets build "$work/assets" "$work" no-such-part
check pindrel-assets "no part named" 0
run pindrel-font "$work/missing.ttf" "$work/fonts" 10
check pindrel-font "cannot open font" 0

exit $failed
