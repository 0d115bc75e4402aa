#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine.
# Idempotent and quiet: it prints nothing when everything is already there.
#   tools/bootstrap.sh           everything (native + Windows build, Wine, Xvfb, test tools,
#                                Chromium and the browser tests' driver)
#   tools/bootstrap.sh native    only what the Linux build and `make run` need
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

want=${1:-all}
missing=()

need_cmd() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need_file() { [ -e "$1" ] || missing+=("$2"); }

need_cmd cmake cmake
need_cmd ninja ninja-build
need_cmd g++ g++
need_cmd make make
need_cmd curl curl
need_cmd python3 python3
need_file /usr/src/googletest/CMakeLists.txt googletest

if [ "$want" = all ]; then
  need_cmd clang clang
  need_cmd clang++ clang
  need_file /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.asan-x86_64.a libclang-rt-14-dev
  need_cmd x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
  need_cmd x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix
  need_cmd x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64
  need_cmd wine wine
  need_file /usr/lib/wine/wine64 wine64
  need_cmd Xvfb xvfb
  need_cmd xdpyinfo x11-utils
  # Browser tests: Debian's Chromium, driven by playwright-core from npm.
  need_cmd chromium chromium
  need_cmd chromedriver chromium-driver
  need_cmd node nodejs
  need_cmd npm npm
  need_cmd openssl openssl
fi

if [ ${#missing[@]} -ne 0 ]; then
  # Debian names the packages above; de-duplicate and install them in one go.
  mapfile -t pkgs < <(printf '%s\n' "${missing[@]}" | sort -u)
  echo "bootstrap: installing ${pkgs[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null
  $sudo apt-get install -y -qq "${pkgs[@]}" >/dev/null
fi

if [ "$want" = all ]; then
  "$root/tests/browser/install.sh"
fi
