#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine.
# Idempotent and quiet: it prints nothing when everything is already there.
#   tools/bootstrap.sh           everything (native + Windows build and its setup (NSIS),
#                                Wine, Xvfb, test tools, Chromium and the browser tests' driver)
#   tools/bootstrap.sh native    only what the Linux build and `make run` need
#   tools/bootstrap.sh bench     the Linux build and the benchmark's origin and load
#                                (nginx, wrk), and its real block lists
#   tools/bootstrap.sh screenshots  everything, and what drives and captures the
#                                screenshots' virtual desktop (xdotool, imagemagick)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

want=${1:-all}
everything=
case $want in all|screenshots) everything=1 ;; esac
missing=()

need_cmd() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need_file() { [ -e "$1" ] || missing+=("$2"); }

need_cmd cmake cmake
need_cmd ninja ninja-build
need_cmd g++ g++
need_cmd make make
need_cmd curl curl
need_cmd python3 python3
# The chunked-upload tests: Debian's requests for /usr/bin/python3, and
# git's http-backend as the push target.
need_file /usr/lib/python3/dist-packages/requests/__init__.py python3-requests
need_cmd git git
need_file /usr/src/googletest/CMakeLists.txt googletest
# Block-list downloads on Linux (libcurl with OpenSSL).
need_file /usr/include/x86_64-linux-gnu/curl/curl.h libcurl4-openssl-dev
# The Public Suffix List, built into both programs.
need_file /usr/share/publicsuffix/public_suffix_list.dat publicsuffix

if [ -n "$everything" ]; then
  need_cmd clang clang
  need_cmd clang++ clang
  need_file /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.asan-x86_64.a libclang-rt-14-dev
  need_cmd x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
  need_cmd x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix
  need_cmd x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64
  need_cmd wine wine
  need_file /usr/lib/wine/wine64 wine64
  # The Windows setup (make dist, and its test under Wine).
  need_cmd makensis nsis
  need_cmd Xvfb xvfb
  need_cmd xdpyinfo x11-utils
  # Browser tests: Debian's Chromium, driven by playwright-core from npm.
  need_cmd chromium chromium
  need_cmd chromedriver chromium-driver
  need_cmd node nodejs
  need_cmd npm npm
  need_cmd openssl openssl
  # The install test renders the manual page that make install writes.
  need_cmd man man-db
  # make format: the include blocks sorted by clang-format.
  need_cmd clang-format clang-format
  # Host names of the tests' own (a hosts file only the program under test
  # reads), so that the IPv6 tests need no change to the machine's files.
  need_file /usr/lib/x86_64-linux-gnu/libnss_wrapper.so libnss-wrapper
fi

if [ "$want" = screenshots ]; then
  need_cmd xdotool xdotool
  need_cmd import imagemagick   # import: a `convert` alone may not be ImageMagick's
fi
if [ "$want" = bench ]; then
  [ -x /usr/sbin/nginx ] || need_cmd nginx nginx
  need_cmd wrk wrk
  # System calls per request (strace -c) and the pinned loads (taskset).
  need_cmd strace strace
  need_cmd taskset util-linux
  # The real site make mirror-windows fetches: the Python documentation.
  need_file /usr/share/doc/python3.11/html/index.html python3.11-doc
fi

if [ ${#missing[@]} -ne 0 ]; then
  # Debian names the packages above; de-duplicate and install them in one go.
  mapfile -t pkgs < <(printf '%s\n' "${missing[@]}" | sort -u)
  echo "bootstrap: installing ${pkgs[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  # Installing must not start services (nginx would start serving port 80):
  # while it runs, a policy script refuses every service start (an existing
  # one is left alone).
  policy=/usr/sbin/policy-rc.d
  made_policy=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# bootstrap install: start no services\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    made_policy=1
  fi
  trap 'if [ -n "$made_policy" ]; then $sudo rm -f "$policy"; fi' EXIT
  export DEBIAN_FRONTEND=noninteractive
  # Another install running at the same time (a second checkout's make)
  # holds the package lock for a while: wait for it rather than fail.
  lock=(-o DPkg::Lock::Timeout=900)
  $sudo apt-get "${lock[@]}" update -qq >/dev/null
  $sudo apt-get "${lock[@]}" install -y -qq "${pkgs[@]}" >/dev/null
fi

if [ -n "$everything" ]; then
  "$root/tests/browser/install.sh"
fi

# The benchmark's real block lists: the list files of Debian's
# webext-ublock-origin-firefox package, unpacked into a cache folder (not
# installed: the package would bring a browser along). Tests never use them.
if [ "$want" = bench ]; then
  lists=${HUSHNET_BLOCKLISTS:-${XDG_CACHE_HOME:-$HOME/.cache}/hushnet/blocklists}
  if [ ! -e "$lists/.unpacked" ]; then
    echo "bootstrap: fetching the block lists into $lists" >&2
    download=$(mktemp -d)
    chmod a+rwx "$download"  # apt fetches as its own user
    (cd "$download" && apt-get download -qq webext-ublock-origin-firefox >/dev/null)
    mkdir -p "$lists"
    dpkg -x "$download"/webext-ublock-origin-firefox_*.deb "$lists"
    rm -rf "$download"
    touch "$lists/.unpacked"
  fi
fi
