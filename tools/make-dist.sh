#!/usr/bin/env bash
# Packs the built Windows program for users:
#   dist/hushnet-VERSION-win64.zip  with hushnet.exe, help/, images/, README.txt
#   dist/hushnet-VERSION-setup.exe  the setup (tools/make-setup.sh)
#   tools/make-dist.sh [BUILD_DIR]   (default build/windows)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/windows}
version=$(sed -n 's/^project(Hushnet VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "make-dist: no version in CMakeLists.txt" >&2; exit 1; }
for f in hushnet.exe help images; do
  [ -e "$build/$f" ] || { echo "make-dist: $build/$f is missing (build the Windows program first)" >&2; exit 1; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$build/hushnet.exe" "$stage/"
cp -r "$build/help" "$build/images" "$stage/"
# Windows line ends, so Notepad shows the README as written.
sed 's/$/\r/' tools/dist/README.txt > "$stage/README.txt"

mkdir -p dist
zip_name="hushnet-$version-win64.zip"
rm -f "dist/$zip_name"
# Python's zipfile rather than zip(1): nothing more to install.
python3 - "$stage" "dist/$zip_name" <<'PY'
import os, sys, zipfile
stage, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for top in ('hushnet.exe', 'README.txt', 'help', 'images'):
        path = os.path.join(stage, top)
        if os.path.isfile(path):
            z.write(path, top)
            continue
        for root, dirs, files in os.walk(path):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(root, name)
                z.write(full, os.path.relpath(full, stage).replace(os.sep, '/'))
PY
echo "dist/$zip_name"
tools/make-setup.sh "$build" dist
