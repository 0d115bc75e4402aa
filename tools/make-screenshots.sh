#!/usr/bin/env bash
# Screenshots of the Windows program for the README, into docs/:
#   tray-tooltip.png   the tray icon with its tooltip
#   tray-menu.png      the open tray menu
#   status-window.png  the status window with request history lines, blocked
#                      ones marked, and the count of blocked requests
#   properties.png     the property sheet
# Runs hushnet.exe under Wine in a virtual desktop (which has a taskbar
# and a notification area) on the Xvfb display of tools/with-wine, drives it
# with the mouse through xdotool and captures with ImageMagick's import.
#   tools/make-screenshots.sh [BUILD_DIR]   (default build/windows)
set -eu
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build/windows}" && pwd)
[ -x "$build/hushnet.exe" ] || { echo "make-screenshots: $build/hushnet.exe is missing" >&2; exit 1; }
. tools/screenshot-prelude.sh make-screenshots
app=$(mktemp -d)
app_copy "$app"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
desk_w=800
desk_h=600

# Settings of this throwaway prefix: the port, a status window that is
# shown (command line 8) at a stored position (8000) large enough for a few
# history lines, an own rule and a small list of our own (its copy current,
# its source a loopback port where nothing listens), each blocking one of
# the requests below.
printf '[Adblock Plus 2.0]\n/pixel.gif^\n' > "$app/lists/trackers.txt"
reg=$(mktemp --suffix=.reg)
cat > "$reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet]
"port"=dword:$(printf %08x "$port")
"filterFile"=""
"window x"=dword:00000078
"window y"=dword:00000050
"window w"=dword:00000258
"window h"=dword:000000b4

[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet\\filters\\127.0.0.1]
"host"="127.0.0.1"
"exact"=dword:00000000
"pathExact"=""
"pathStart"="images/"
"pathEnd"=""
$(list_entry 1 trackers trackers.txt 1)
REG
"$wine" reg import "Z:${reg//\//\\}" >/dev/null 2>&1
rm -f "$reg"

# A small origin for the history lines.
site=$(mktemp -d)
printf 'hello\n' > "$site/index.html"
python3 -m http.server 0 --bind 127.0.0.1 --directory "$site" > "$site/.log" 2>&1 &
origin_pid=$!
cleanup() {
  kill "$origin_pid" 2>/dev/null || true
  rm -rf "$site" "$app"
}
trap cleanup EXIT
for _ in $(seq 1 50); do
  origin_port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$site/.log" | head -n1)
  [ -n "$origin_port" ] && break
  sleep 0.1
done

"$wine" explorer "/desktop=Hushnet,${desk_w}x${desk_h}" "$app/hushnet.exe" 8008 >/dev/null 2>&1 &
for _ in $(seq 1 100); do
  curl -s -o /dev/null --max-time 2 -x "http://127.0.0.1:$port" "http://127.0.0.1:$origin_port/" && break
  sleep 0.2
done

for page in index.html news/today.html images/banner.gif "search?q=privacy&lang=en" count/pixel.gif about/; do
  curl -s -o /dev/null --max-time 5 -x "http://127.0.0.1:$port" "http://127.0.0.1:$origin_port/$page" || true
done
sleep 1

shot() {  # name geometry
  import -window root -crop "$2" +repage "$out/$1"
}

# The notification-area icon sits at the right end of the taskbar.
tray_x=$((desk_w - 10))
tray_y=$((desk_h - 10))

shot status-window.png 640x220+100+70

xdotool mousemove 400 300
sleep 0.5
xdotool mousemove "$tray_x" "$tray_y"
sleep 3
shot tray-tooltip.png 420x120+$((desk_w - 420))+$((desk_h - 120))

xdotool click 3
sleep 1.5
shot tray-menu.png 300x200+$((desk_w - 300))+$((desk_h - 200))
xdotool key Escape
sleep 0.5

xdotool click --repeat 2 --delay 80 1
sleep 3
shot properties.png "${desk_w}x${desk_h}+0+0"
xdotool key Escape
sleep 1

# Close from the tray menu: its last item.
xdotool mousemove "$tray_x" "$tray_y" click 3
sleep 1
xdotool key Up Return
sleep 2
echo "screenshots in docs/: status-window.png tray-tooltip.png tray-menu.png properties.png"
