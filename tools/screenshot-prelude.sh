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
