#!/usr/bin/env bash
# Builds the Windows setup with NSIS (makensis, Debian's nsis package):
#   tools/make-setup.sh [BUILD_DIR] [OUT_DIR]
# BUILD_DIR (default build/windows) holds hushnet.exe, help/ and images/;
# writes OUT_DIR/hushnet-VERSION-setup.exe (default dist/) and prints its name.
set -eu
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/windows}" && pwd)
out=${2:-dist}
version=$(sed -n 's/^project(Hushnet VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "make-setup: no version in CMakeLists.txt" >&2; exit 1; }
command -v makensis >/dev/null || { echo "make-setup: makensis is missing (Debian package nsis)" >&2; exit 1; }
for f in hushnet.exe help images; do
  [ -e "$build/$f" ] || { echo "make-setup: $build/$f is missing (build the Windows program first)" >&2; exit 1; }
done

lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
# The help and images files, once as File lines for the install and once as
# Delete and RMDir lines for the uninstall, from the same walk: the
# uninstaller removes exactly what the setup put there and nothing else.
python3 - "$build" "$lists/files-in.nsh" "$lists/files-out.nsh" <<'PY'
import os, sys
build, files_in, files_out = sys.argv[1:]

def nsis(text):
    return text.replace('$', '$$')

install, remove, folders = [], [], []
for top in ('help', 'images'):
    for root, dirs, files in os.walk(os.path.join(build, top)):
        dirs.sort()
        rel = os.path.relpath(root, build).replace(os.sep, '\\')
        folders.append(rel)
        install.append('SetOutPath "$INSTDIR\\%s"' % nsis(rel))
        for name in sorted(files):
            if name.startswith('.'):      # placeholders that keep a folder in git
                continue
            install.append('File "%s"' % nsis(os.path.join(root, name)))
            remove.append('Delete "$INSTDIR\\%s\\%s"' % (nsis(rel), nsis(name)))
# Deepest folders first; RMDir leaves a folder that still holds anything.
for rel in sorted(folders, key=lambda r: r.count('\\'), reverse=True):
    remove.append('RMDir "$INSTDIR\\%s"' % nsis(rel))
with open(files_in, 'w') as f:
    f.write('\n'.join(install) + '\n')
with open(files_out, 'w') as f:
    f.write('\n'.join(remove) + '\n')
PY

mkdir -p "$out"
setup="$out/hushnet-$version-setup.exe"
rm -f "$setup"
makensis -V2 -NOCD \
  "-DVERSION=$version" \
  "-DPROGRAM_DIR=$build" \
  "-DICON=$PWD/src/app/win/icons/hushnet.ico" \
  "-DFILES_IN=$lists/files-in.nsh" \
  "-DFILES_OUT=$lists/files-out.nsh" \
  "-DOUTFILE=$(cd "$out" && pwd)/$(basename "$setup")" \
  data/windows/hushnet.nsi >&2
echo "$setup"
