#!/usr/bin/env bash
# Screenshot of the Windows setup's choices page (start at sign-in, browsers, block lists),
# for the README: docs/setup-options.png.
# Builds the setup (tools/make-setup.sh), runs it under Wine in a virtual
# desktop on the Xvfb display of tools/with-wine, moves from the folder page
# to the choices page with the keyboard and captures it with ImageMagick,
# cropped to the setup's window; then cancels the setup (nothing installed).
#   tools/screenshot-setup.sh [BUILD_DIR]   (default build/windows)
set -eu
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build/windows}" && pwd)
. tools/screenshot-prelude.sh screenshot-setup
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
setup=$(tools/make-setup.sh "$build" "$work")
desk_w=800
desk_h=600
taskbar=28

# No menu entries on the Linux side should the setup get as far as its
# shortcut.
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
  "$wine" explorer "/desktop=HushnetSetup,${desk_w}x${desk_h}" "$setup" >/dev/null 2>&1 &
# The desktop above the taskbar shows nothing but the setup's window;
# trimming the plain background leaves the window.
desk() { import -window root -crop "${desk_w}x$((desk_h - taskbar))+0+0" +repage "$1"; }
# The first program of a new Wine session takes a while to show.
for _ in $(seq 1 60); do
  desk "$work/desk.png"
  [ "$(convert "$work/desk.png" -trim -format %w info: 2>/dev/null)" -gt 200 ] && break
  sleep 0.5
done
sleep 1
xdotool key Return     # Next: from the folder page to the choices
sleep 2
desk "$work/desk.png"
convert "$work/desk.png" -trim +repage "$out/setup-options.png"
xdotool key Escape     # Cancel, and confirm it
sleep 1
xdotool key Return
sleep 2
echo "screenshot in docs/: setup-options.png"
