#!/usr/bin/env bash
# Installs the browser tests' driver, playwright-core at the version that
# package-lock.json pins, into tests/browser/node_modules. Quiet, and does
# nothing when that version is there already. playwright-core brings no
# browser of its own: the tests use the system's Chromium.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

installed() {
  node -e '
    const want = require(process.argv[1]).packages["node_modules/playwright-core"].version;
    const have = require(process.argv[2]).version;
    process.exit(want === have ? 0 : 1);' \
    "$here/package-lock.json" "$here/node_modules/playwright-core/package.json" 2>/dev/null
}

installed && exit 0
# One install at a time (test runs may start this side by side).
exec 9>"$here/.install.lock"
flock 9
installed && exit 0
cd "$here"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --silent --no-audit --no-fund --loglevel=error >/dev/null
installed
