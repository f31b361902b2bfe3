#!/bin/bash
# Saves screenshots of the viewer in pixmere-lister under Xvfb, one per look:
# chessboard behind an alpha PNG, rulers, info label opaque and transparent,
# dark look, each tool bar side, both icon sets. Prints the folder.
# Usage: scripts/screenshots.sh [OUTDIR]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
OUT=$(readlink -f "${1:-$BUILD_DIR/screenshots}")
mkdir -p "$OUT/img" "$OUT/plugin"
cp "$BUILD_DIR/Pixmere.wlx64" "$OUT/plugin/"
convert=/usr/bin/convert; [ -x "$convert" ] || convert=convert
"$convert" -size 640x420 xc:none -fill '#e0303080' -draw 'circle 320,210 320,40' \
  -fill '#2050e0' -draw 'rectangle 40,40 240,180' "$OUT/img/alpha.png"
"$convert" -size 1200x800 gradient:'#1e3c72-#2a5298' -fill '#f5c542' -draw 'circle 820,300 820,180' \
  -fill '#e94e3c' -draw 'rectangle 160,420 520,700' -quality 92 "$OUT/img/photo.jpg"

shot() {   # name ini-lines lister-options...
  local name=$1 ini=$2; shift 2
  printf '[Pixmere Setup]\n%b' "$ini" > "$OUT/plugin/Pixmere.ini"
  xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
    "$BUILD_DIR/pixmere-lister" --wlx "$OUT/plugin/Pixmere.wlx64" --size 900x620 --delay 700 \
    --screenshot "$OUT/$name.png" "$@" >/dev/null 2>&1 || echo "failed: $name" >&2
}
shot chessboard-alpha "" --keys T "$OUT/img/alpha.png"
shot rulers "" --trigger mnSetupShowRulers "$OUT/img/photo.jpg"
shot info-label-opaque "InfoLabelTransparent=0\n" "$OUT/img/photo.jpg"
shot info-label-transparent "InfoLabelTransparent=1\n" "$OUT/img/photo.jpg"
shot dark-look "" --flags 226 "$OUT/img/photo.jpg"
for side in 0:left 1:top 2:right 3:bottom; do
  shot "toolbar-${side#*:}" "ToolbarPos=${side%%:*}\n" "$OUT/img/photo.jpg"
done
shot icons-must-have "ToolbarIcons=0\n" "$OUT/img/photo.jpg"
shot icons-tango "ToolbarIcons=1\n" "$OUT/img/photo.jpg"
shot buttons-over-image "" --trigger mnSetupShowImageButtons "$OUT/img/photo.jpg"
echo "$OUT"
