#!/usr/bin/env bash
# Screenshots of the seven pages of "Hushnet Properties" for the README, into
# docs/: page-filters.png, page-lists.png, page-general.png,
# page-privacy.png, page-advanced.png, page-debug0.png, page-debug1.png.
# Runs hushnet.exe under Wine in a virtual desktop on the Xvfb display of
# tools/with-wine, opens the sheet on each page in turn (the sheet opens on
# the page stored as dialogPage) and captures it with ImageMagick, cropped
# to the sheet. The Lists page shows EasyList and EasyPrivacy, copied from
# Debian's lists when `tools/bootstrap.sh bench` has unpacked them (counted
# by build/native/hushnet), else two small lists of our own; their copies
# are current and their sources loopback addresses, so nothing is fetched.
#   tools/screenshot-pages.sh [BUILD_DIR]   (default build/windows)
set -eu
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build/windows}" && pwd)
for f in hushnet.exe hushnet_probe.exe; do
  [ -x "$build/$f" ] || { echo "screenshot-pages: $build/$f is missing" >&2; exit 1; }
done
. tools/screenshot-prelude.sh screenshot-pages
probe_exe="$build/hushnet_probe.exe"
app=$(mktemp -d)
trap 'rm -rf "$app"' EXIT
app_copy "$app"
# The usual port when it is free (it shows on the General page), else any.
port=$(python3 -c '
import socket
s = socket.socket()
try:
    s.bind(("127.0.0.1", 8080))
except OSError:
    s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
desk_w=1024
desk_h=768
taskbar=28

# The lists' copies, and their rule counts as the program counts them.
debian=${HUSHNET_BLOCKLISTS:-${XDG_CACHE_HOME:-$HOME/.cache}/hushnet/blocklists}
easylist=$(find "$debian" -name easylist.txt 2>/dev/null | head -n1)
easyprivacy=$(find "$debian" -name easyprivacy.txt 2>/dev/null | head -n1)
count_rules() {  # FILE: the rules the Linux program keeps of it
  local store
  store=$(mktemp -d)
  HUSHNET_REGISTRY="$store/registry.reg" "$root/build/native/hushnet" lists add "$1" counted >/dev/null
  sed -n 's/^"rules"=dword:\([0-9a-f]*\).*/\1/p' "$store/registry.reg" | { read -r hex; echo $((16#$hex)); }
  rm -rf "$store"
}
if [ -n "$easylist" ] && [ -n "$easyprivacy" ] && [ -x "$root/build/native/hushnet" ]; then
  cp "$easylist" "$app/lists/easylist.txt"
  cp "$easyprivacy" "$app/lists/easyprivacy.txt"
  easylist_rules=$(count_rules "$app/lists/easylist.txt")
  easyprivacy_rules=$(count_rules "$app/lists/easyprivacy.txt")
else
  printf '[Adblock Plus 2.0]\n||ads.example.com^\n||banners.example.net^\n/adframe/*\n' > "$app/lists/easylist.txt"
  printf '[Adblock Plus 2.0]\n||tracker.example.org^\n||pixel.example.com^$third-party\n' > "$app/lists/easyprivacy.txt"
  easylist_rules=3
  easyprivacy_rules=2
fi

# Settings of this throwaway prefix that give each page something to show:
# a few rules (kept in the registry), the two lists and two allowed sites,
# an upstream proxy, two hidden headers (so the summary box is in its mixed
# state) and a Via text of our own. The
# status window is shown (command line 8: an application with a window of
# its own gets an active sheet) at a stored position (8000) where the sheet
# covers it.
reg=$(mktemp --suffix=.reg)
cat > "$reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet]
"port"=dword:$(printf %08x "$port")
"filterFile"=""
"useProxy"=dword:00000001
"proxyHost"="cache.example.net"
"proxyPort"=dword:00000c38
"anonUserAgent"=dword:00000001
"anonReferer"=dword:00000001
"viaType"=dword:00000001
"viaText"="1.0 gateway (Hushnet/0.3beta)"
"gopherImg"=dword:00000001
"window x"=dword:0000012c
"window y"=dword:0000012c
"window w"=dword:00000064
"window h"=dword:0000001e

[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet\\filters\\ads.example.com]
"host"="ads.example.com"
"exact"=dword:00000000
"pathExact"=""
"pathStart"="banners/"
"pathEnd"=".gif"

[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet\\filters\\counter.example.org]
"host"="counter.example.org"
"exact"=dword:00000001
"pathExact"="cgi-bin/count.gif"
"pathStart"=""
"pathEnd"=""

[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet\\filters\\media.example.net]
"host"="media.example.net"
"exact"=dword:00000000
"pathExact"=""
"pathStart"="ad/"
"pathEnd"=""

[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet\\allowed\\bank.example]

[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet\\allowed\\shop.example.com]
$(list_entry 1 EasyList easylist.txt "$easylist_rules")
$(list_entry 2 EasyPrivacy easyprivacy.txt "$easyprivacy_rules")
REG
"$wine" reg import "Z:${reg//\//\\}" >/dev/null 2>&1
rm -f "$reg"

desktop="/desktop=HushnetPages,${desk_w}x${desk_h}"
"$wine" explorer "$desktop" "$app/hushnet.exe" 8008 >/dev/null 2>&1 &
for _ in $(seq 1 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null && break
  sleep 0.2
done

# The probe must run in the program's desktop to find its window.
probe() { "$wine" explorer "$desktop" "$probe_exe" "$@" >/dev/null 2>&1 || true; }

# The desktop above the taskbar shows nothing but the sheet; trimming the
# plain background leaves the sheet.
desk() { import -window root -crop "${desk_w}x$((desk_h - taskbar))+0+0" +repage png:-; }
shot() {  # name
  desk | convert png:- -trim +repage "$out/$1"
}

n=0
for name in filters lists general privacy advanced debug0 debug1; do
  "$wine" reg add 'HKCU\Software\Larkspire\Hushnet' /v dialogPage /t REG_DWORD /d "$n" /f >/dev/null 2>&1
  probe command 401   # Properties
  sleep 2
  if [ "$name" = filters ]; then
    # The list has the focus: the first rule, selected, fills the details.
    xdotool key Down
    sleep 0.5
  fi
  shot "page-$name.png"
  xdotool key Escape
  sleep 1
  n=$((n + 1))
done

probe command 403   # Close
sleep 2
echo "screenshots in docs/: page-filters.png page-lists.png page-general.png page-privacy.png page-advanced.png page-debug0.png page-debug1.png"
