#!/usr/bin/env bash
# The Windows section of make bench: builds hushnet.exe (Release, MinGW) and
# the yardstick relay into build/bench-windows, then measures both under one
# Wine prefix (bench/windows.py prints the table).
#   bench/windows.sh [QUICK]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tools/bootstrap.sh all
out=build/bench-windows
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUSHNET_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$out" -j "${JOBS:-$(nproc)}" --target hushnet >/dev/null
x86_64-w64-mingw32-g++-posix -O2 -static -o "$out/yardstick_relay.exe" bench/yardstick_relay.cpp -lws2_32

args=(--bin "$out/hushnet.exe" --yardstick "$out/yardstick_relay.exe")
if [ -n "${1:-}" ] && [ "${1}" != 0 ]; then args+=(--quick); fi
tools/with-wine python3 bench/windows.py "${args[@]}"
