#!/usr/bin/env bash
# Screenshots of the browser test pages for the README, into docs/:
#   browser-unfiltered.png  the test news page with its advertising images
#   browser-filtered.png    the same page through Hushnet with the rules in force
#   browser-help.png        a help page opened at its topic from Hushnet's own port
#   browser-error.png       Hushnet's page for a host that does not exist
# They are taken by the browser suite (tests/e2e/test_browser.py), which
# runs against the given build: a Windows build under Wine, or a native one.
#   tools/browser-screenshots.sh [BUILD_DIR]   (default build/windows)
set -eu
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build/windows}" && pwd)
export HUSHNET_SCREENSHOTS="$root/docs"
cd tests/e2e
if [ -x "$build/hushnet.exe" ]; then
  exec "$root/tools/with-wine" env HUSHNET_BIN="$build/hushnet.exe" HUSHNET_TARGET=windows \
    HUSHNET_WINE_RUN="$root/tools/wine-run" python3 -m unittest test_browser
elif [ -x "$build/hushnet" ]; then
  exec env HUSHNET_BIN="$build/hushnet" HUSHNET_TARGET=native python3 -m unittest test_browser
fi
echo "browser-screenshots: no hushnet.exe or hushnet in $build" >&2
exit 1
