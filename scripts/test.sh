#!/usr/bin/env bash
# Builds and runs every test: a release build with warnings as errors, then a clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer that also runs each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check_layers.sh   # the includes; the libraries are checked once built, by ctest
bash scripts/check_format.sh   # every C++ file as .clang-format writes it
jobs=$(nproc)
# Tests never open a real sound device.
export SDL_AUDIODRIVER=dummy

# Graphics tests that want a real window get our own Xvfb on a free display; most use SDL's
# offscreen driver and need none.
if [ -z "${DISPLAY:-}" ]; then
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  if read -r -t 10 display_number <&3; then
    export DISPLAY=":$display_number"
  else
    echo "Xvfb did not start; the tests that need a window will be skipped"
  fi
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPINDREL_WERROR=ON
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600)

CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DPINDREL_SANITIZE=ON -DPINDREL_FUZZ=ON -DPINDREL_WERROR=ON -DPINDREL_DATA=OFF \
  -DPINDREL_DATA_DIR="$PWD/build/data"
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j "$jobs" --output-on-failure --timeout 900)
