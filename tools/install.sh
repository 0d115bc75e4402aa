#!/usr/bin/env bash
# Installs the built Linux program (make install):
#   PREFIX/lib/hushnet/hushnet      with help/ and images/ beside it, where
#                                   the program looks for them
#   PREFIX/bin/hushnet              a link to it
#   PREFIX/share/man/man1/hushnet.1 the manual page, made from --help
#   PREFIX/share/systemd/user/hushnet.service
# PREFIX (default ~/.local) is where the program will run from; DESTDIR, if
# given, is put before every path written (to stage a package).
#   PREFIX=... DESTDIR=... tools/install.sh [BUILD_DIR]   (default build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
prefix=${PREFIX:-$HOME/.local}
dest=${DESTDIR:-}

# The unit file names the program's path: no characters that it would
# read as quoting or specifiers.
case $prefix in
  /*) ;;
  *) echo "install: PREFIX must be an absolute path, not \"$prefix\"" >&2; exit 1 ;;
esac
case $prefix in
  *[!A-Za-z0-9/._+-]*)
    echo "install: PREFIX \"$prefix\" holds characters a unit file cannot name plainly;" \
         "use letters, digits and / . _ + -" >&2
    exit 1 ;;
esac
for f in hushnet help images; do
  [ -e "$build/$f" ] || { echo "install: $build/$f is missing (build the program first: make build-native)" >&2; exit 1; }
done

root=$dest${prefix%/}
home=$root/lib/hushnet
install -d "$root/bin" "$home" "$root/share/man/man1" "$root/share/systemd/user"
install -m 755 "$build/hushnet" "$home/hushnet"
rm -rf "$home/help" "$home/images"
cp -R "$build/help" "$build/images" "$home/"
ln -sfn ../lib/hushnet/hushnet "$root/bin/hushnet"

man=$(mktemp)
trap 'rm -f "$man"' EXIT
"$build/hushnet" --help | python3 tools/make-man.py "$("$build/hushnet" --version)" > "$man"
install -m 644 "$man" "$root/share/man/man1/hushnet.1"
sed "s|@BINDIR@|${prefix%/}/bin|" data/hushnet.service > "$man"
install -m 644 "$man" "$root/share/systemd/user/hushnet.service"

echo "Installed hushnet in $root"
if [ -z "$dest" ]; then
  echo "Start it at every login: systemctl --user daemon-reload; systemctl --user enable --now hushnet"
fi
