# Sourced by the screenshot scripts, from the repository root with `root`
# and `build` set, as
#   . tools/screenshot-prelude.sh SCRIPT_NAME
# Checks for what drives and captures the virtual desktop (xdotool,
# ImageMagick), runs the calling script again under tools/with-wine (its
# Xvfb display and throwaway Wine prefix) unless it already runs there, and
# sets wine (the Wine runner) and out (docs/, made if missing).
for tool in xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "$1: $tool is missing (Debian packages xdotool and imagemagick)" >&2; exit 1; }
done

if [ -z "${WINEPREFIX:-}" ]; then
  exec tools/with-wine "$0" "$build"
fi

wine="$root/tools/wine-run"
out="$root/docs"
mkdir -p "$out"

# A copy of the program with its help and images in DIR, so that the block
# lists' copies it keeps beside itself (DIR/lists) stay out of the build.
app_copy() {  # DIR
  mkdir -p "$1/lists"
  cp "$build/hushnet.exe" "$1/"
  cp -r "$build/help" "$build/images" "$1/" 2>/dev/null || true
}

# Registry lines for block list number N whose copy FILE (in DIR/lists) is
# current: updated an hour ago, next update in four days. Its source is a
# loopback port where nothing listens, so that even an update never leaves
# the machine.
list_entry() {  # N NAME FILE RULES
  local now
  now=$(date +%s)
  cat <<REG

[HKEY_CURRENT_USER\\Software\\Larkspire\\Hushnet\\lists\\$1]
"name"="$2"
"source"="http://127.0.0.1:9/$3"
"file"="$3"
"updated"="$((now - 3600))"
"next"="$((now + 4 * 86400))"
"etag"=""
"lastModified"=""
"error"=""
"rules"=dword:$(printf %08x "$4")
REG
}
