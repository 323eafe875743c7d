#!/usr/bin/env bash
# The real client joins the real server on loopback without a display: it downloads the map,
# goes online and sends inputs. Then again through a relay that drops 10 % of the datagrams in
# each direction: it must still get in and stay online.
set -eu
build_dir=$1
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- server log"; tail -n 40 "$work/server.log" 2>/dev/null || true
    echo "--- client log"; tail -n 40 "$work/client.log" 2>/dev/null || true
    exit 1
}
# Waits up to $2 seconds for $1 lines matching $3 in file $4.
wait_for() {
    local count=$1 seconds=$2 pattern=$3 file=$4
    for _ in $(seq $((seconds * 10))); do
        [ "$(grep -c -- "$pattern" "$file" 2>/dev/null || true)" -ge "$count" ] && return 0
        sleep 0.1
    done
    return 1
}

for program in pindrel pindrel-server pindrel-map pindrel-load; do
    [ -x "$build_dir/$program" ] || fail "$program is not built"
done
mkdir -p "$work/server/maps" "$work/home" "$work/client_home"
"$build_dir/pindrel-map" sample "$work/server/maps/dm1.map" >/dev/null

(cd "$work" && exec env XDG_DATA_HOME="$work/home" "$build_dir/pindrel-server" -d "$work/server" \
    "sv_port 0" "sv_bindaddr 127.0.0.1" >"$work/server.log" 2>/dev/null) &
pids+=($!)
wait_for 1 10 "listening on port" "$work/server.log" || fail "server did not start"
port=$(grep -o "listening on port [0-9]*" "$work/server.log" | head -n 1 | awk '{print $4}')

start_client() {
    (cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -u APPDATA \
        XDG_DATA_HOME="$work/client_home" "$build_dir/pindrel" "connect 127.0.0.1:$1" >>"$work/client.log" 2>&1) &
    client_pid=$!
    pids+=($client_pid)
}

# Direct: the map comes as a download, the first input arrives.
start_client "$port"
wait_for 1 30 "player is online" "$work/server.log" || fail "the client did not go online"
grep -q "download complete" "$work/client.log" || fail "the client did not download the map"
sleep 2
grep -q "player left" "$work/server.log" && fail "the client was dropped"
kill -9 "$client_pid"; wait "$client_pid" 2>/dev/null || true
wait_for 1 15 "player left" "$work/server.log" || fail "the server did not notice the client leave"

# Through a lossy relay.
"$build_dir/pindrel-load" relay "$port" 0.1 >"$work/relay.log" 2>/dev/null &
pids+=($!)
wait_for 1 10 "relay port" "$work/relay.log" || fail "relay did not start"
relay_port=$(awk '/relay port/ {print $3}' "$work/relay.log")
start_client "$relay_port"
wait_for 2 60 "player is online" "$work/server.log" || fail "the client did not go online through the lossy relay"
sleep 5
[ "$(grep -c "player left" "$work/server.log")" -eq 1 ] || fail "the client was dropped behind the lossy relay"
grep -q "offline error" "$work/client.log" && fail "the client went offline"
echo "server end to end ok"
