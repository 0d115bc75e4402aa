#!/usr/bin/env bash
# The Windows section of make bench: builds hushnet.exe (Release, MinGW), the
# yardstick relay and the Lists page helper into build/bench-windows, then
# measures them under one Wine prefix (bench/windows.py prints the table).
# The real block lists are looked for in HUSHNET_BLOCKLISTS (bench/run.sh
# sets it); without them the Lists page is not measured.
#   bench/windows.sh [QUICK]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tools/bootstrap.sh all
out=build/bench-windows
# The tests' folder is configured for the page helper (it opens the real
# sheet through the tests' page harness); only the named targets are built.
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUSHNET_TESTS=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$out" -j "${JOBS:-$(nproc)}" --target hushnet lists_page_bench >/dev/null
x86_64-w64-mingw32-g++-posix -O2 -static -o "$out/yardstick_relay.exe" bench/yardstick_relay.cpp -lws2_32

args=(--bin "$out/hushnet.exe" --yardstick "$out/yardstick_relay.exe")
if [ -d "${HUSHNET_BLOCKLISTS:-}" ]; then
  args+=(--lists-page "$out/lists_page_bench.exe" --lists "$HUSHNET_BLOCKLISTS")
fi
if [ -n "${1:-}" ] && [ "${1}" != 0 ]; then args+=(--quick); fi
tools/with-wine python3 bench/windows.py "${args[@]}"
