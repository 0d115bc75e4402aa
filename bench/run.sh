#!/usr/bin/env bash
# make bench [QUICK=1]: installs the tools, builds the Release program in
# build/bench and runs the loads (bench.py prints the table).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tools/bootstrap.sh bench
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUSHNET_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target hushnet list_match_bench >/dev/null
g++ -O2 -std=c++17 -pthread -o build/bench/paced_load bench/paced_load.cpp

PATH=$PATH:/usr/sbin
export PATH
args=(--bin build/bench/hushnet)
if [ -n "${QUICK:-}" ] && [ "${QUICK}" != 0 ]; then args+=(--quick); fi
python3 bench/bench.py "${args[@]}" --paced build/bench/paced_load
python3 bench/keeps_sending.py "${args[@]}"
HUSHNET_BLOCKLISTS=${HUSHNET_BLOCKLISTS:-${XDG_CACHE_HOME:-$HOME/.cache}/hushnet/blocklists}
export HUSHNET_BLOCKLISTS
python3 bench/blocklists.py "${args[@]}" --lists "$HUSHNET_BLOCKLISTS"
bench/windows.sh "${QUICK:-}"
