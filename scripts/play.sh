#!/usr/bin/env bash
# Builds Pindrel and starts a game: our own server on this machine with a bundled map, and the client joined to it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
server_pid=""
if [ -x build/pindrel-server ]; then
  # A few bots, so a new player has someone to fight at once.
  build/pindrel-server "sv_port 8303" "sv_bots 3" &
  server_pid=$!
  trap 'kill $server_pid 2>/dev/null || true' EXIT
  sleep 0.5
  exec_args=("connect 127.0.0.1:8303")
else
  exec_args=()
fi
build/pindrel -d build/data "${exec_args[@]}" "$@"
